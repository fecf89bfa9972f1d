#pragma once
// The host's I/O bus: what stands behind port_write and port_read. The host
// installs the card it was told to use; tests install a bus of their own.
#include <stdint.h>

class io_bus {
public:
    virtual ~io_bus() = default;
    virtual void write(uint16_t port, uint8_t value) = 0;
    virtual uint8_t read(uint16_t port) = 0;
};

// Makes `bus` the one that port accesses reach and returns the one it replaces.
// With no bus installed nothing answers: every read gives 0xFF.
io_bus* host_install_bus(io_bus* bus);
