#include "platform/ports.h"

#include "platform/posix/io_bus.h"

namespace {
io_bus* installed_bus = nullptr;
}

io_bus* host_install_bus(io_bus* bus)
{
    io_bus* previous = installed_bus;
    installed_bus = bus;
    return previous;
}

void port_write(uint16_t port, uint8_t value)
{
    if (installed_bus)
        installed_bus->write(port, value);
}

uint8_t port_read(uint16_t port)
{
    // An ISA bus with nothing decoding the address floats high.
    return installed_bus ? installed_bus->read(port) : 0xFF;
}
