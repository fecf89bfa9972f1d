/*
 * Routes the tick count and both key services to the host_machine that was installed, or to the
 * terminal machine when none is; host_install_machine returns the machine it replaced.
 */
#include "platform/host/host_machine.h"

namespace {
host_machine* installed_machine = nullptr;

host_machine& current_machine()
{
    return installed_machine ? *installed_machine : host_terminal_machine();
}
}

host_machine* host_install_machine(host_machine* machine)
{
    host_machine* previous = installed_machine;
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
