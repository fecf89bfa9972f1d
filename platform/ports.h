#pragma once
// The card's I/O ports. A port read also takes the time of one bus read, which
// the driver relies on as its settling delay after register writes.
#include <stdint.h>

void port_write(uint16_t port, uint8_t value);
uint8_t port_read(uint16_t port);
