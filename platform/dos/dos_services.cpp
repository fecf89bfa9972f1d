#include "platform/dos/dos_services.h"

namespace {
// Every pointer of the program is an offset in the one segment that DS and ES
// hold, so DS:DX and ES:DI arguments need no segment set-up. BP is saved
// because a few DOS versions do not keep it. Services that report nothing in
// the carry flag leave it as they found it: clear.
template <uint8_t number>
void call_interrupt(dos_registers& registers)
{
    asm volatile("pushl %%ebp\n\t"
                 "clc\n\t"
                 "int %[number]\n\t"
                 "popl %%ebp"
                 : "=@ccc"(registers.carry), "=@ccz"(registers.zero), "+a"(registers.ax),
                   "+b"(registers.bx), "+c"(registers.cx), "+d"(registers.dx), "+D"(registers.di)
                 : [number] "i"(number)
                 : "memory");
}
}

void dos_service(dos_registers& registers)
{
    call_interrupt<0x21>(registers);
}

void bios_keyboard(dos_registers& registers)
{
    call_interrupt<0x16>(registers);
}

void bios_time_of_day(dos_registers& registers)
{
    call_interrupt<0x1A>(registers);
}
