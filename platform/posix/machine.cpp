/*
 * Sends tick and key calls to the installed host_machine, or to the terminal machine when none is
 * installed, and passes card-missing reports to the installed hint.
 */
#include "platform/posix/host_machine.h"

namespace {
host_machine* installed_machine = nullptr;
void (*installed_card_hint)(uint16_t) = nullptr;

host_machine& current_machine()
{
    return installed_machine ? *installed_machine : host_terminal_machine();
}
}

host_machine* host_install_machine(host_machine* machine)
{
    host_machine* previous = installed_machine;
    // Installing nullptr makes current_machine fall back to the terminal machine.
    installed_machine = machine;
    return previous;
}

bios_ticks machine_ticks()
{
    return current_machine().ticks();
}

uint8_t machine_key_waiting()
{
    return current_machine().key_waiting();
}

uint8_t machine_read_key()
{
    return current_machine().read_key();
}

void host_install_card_hint(void (*hint)(uint16_t port))
{
    installed_card_hint = hint;
}

void machine_card_missing(uint16_t port)
{
    // With no hint installed, a missing card goes unreported.
    if (installed_card_hint)
        installed_card_hint(port);
}
