#pragma once
// Machine services other than ports and files: the BIOS tick counter, the
// keyboard, console output, and the set-up a program needs before it touches the
// card. Arguments and exit status are those of main().
#include <stdint.h>

// Clock ticks since midnight at the BIOS rate (1193182 / 65536 per second),
// in two 16-bit halves; the count returns to 0 at midnight.
struct bios_ticks {
    uint16_t high;
    uint16_t low;
};
bios_ticks machine_ticks();

// Nonzero when a key is waiting; the key stays waiting.
uint8_t machine_key_waiting();
// The next key, without echo; an extended key reads as 0 and then its second code.
uint8_t machine_read_key();

// The text and a line break on standard output.
void console_write_line(const char* text);
// Formatted text (%s and %c only) on standard output, no line break added.
void console_print(const char* format, ...);

// Makes the card reachable (the host's card, sound and capture settings) before
// the first port access. Returns 0 when it is; otherwise it has printed why and
// the program ends with status 1. machine_close finishes what machine_open
// began: 0, or 1 when something the run was to leave behind (a sound file, a
// capture) could not be completed; it has said why.
int machine_open();
int machine_close();

// Tells, where the machine knows more, why no card answered at `port` (on the
// host: where its emulated card sits). Nothing on standard output.
void machine_card_missing(uint16_t port);
