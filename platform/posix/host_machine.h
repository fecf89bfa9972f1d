#pragma once
// What stands behind the tick counter, the keyboard and the console on the host.
// The program runs on the terminal's machine; tests install their own.
#include <stddef.h>

#include "platform/machine.h"

class host_machine {
public:
    virtual ~host_machine() = default;
    virtual bios_ticks ticks() = 0;
    virtual uint8_t key_waiting() = 0;
    virtual uint8_t read_key() = 0;
};

class console_sink {
public:
    virtual ~console_sink() = default;
    virtual void write(const char* text, size_t length) = 0;
};

// Each returns the one it replaces; nullptr restores the default.
host_machine* host_install_machine(host_machine* machine);
console_sink* host_install_console(console_sink* console);

// The terminal's machine: real clock (or the virtual one of an unattended run),
// raw keyboard input.
host_machine& host_terminal_machine();

// What machine_card_missing tells: the card's own account of where it sits,
// installed by the card that machine_open set up; nullptr for none.
void host_install_card_hint(void (*hint)(uint16_t port));
