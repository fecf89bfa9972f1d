#pragma once
// Calls into the BIOS and DOS. The services run on the 16-bit registers; what
// they hand back comes in the same registers and the carry and zero flags.
#include <stdint.h>

struct dos_registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t di;
    bool carry;
    bool zero;
};

void dos_service(dos_registers& registers);      // int 0x21: DOS
void bios_keyboard(dos_registers& registers);    // int 0x16: BIOS keyboard
void bios_time_of_day(dos_registers& registers); // int 0x1A: BIOS clock

// The command line split into words, set up before main runs.
extern "C" char** dos_argv;
