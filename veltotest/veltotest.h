#pragma once
// veltotest, the card test program: finds the card and plays the built-in song
// on it until a key is pressed.
#include <stdint.h>

constexpr uint16_t veltotest_default_port = 0x388;

// The port setting from the command line: when the first argument's second
// character is p or P, the hexadecimal digits from its third character on (kept
// in 16 bits; none gives 0); otherwise the default port. Later arguments are ignored.
uint16_t veltotest_port(int argc, const char* const* argv);

// Plays the song until a key is pressed (or the song stops itself), then
// silences every voice and stops the player.
void veltotest_run();

// The whole program; argv[0] is the program name. Returns the exit status:
// 1 when no card answers, otherwise 0.
int veltotest_main(int argc, const char* const* argv);
