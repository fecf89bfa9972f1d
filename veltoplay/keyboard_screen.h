#pragma once
// The full-screen keyboard: the instruments listed with their main values, one
// chosen with the arrow keys (or Shift and its first letter), and played from
// the computer keyboard's two letter rows as in trackers.
#include <stdint.h>

#include <string>
#include <vector>

#include "veltoplay/instruments.h"

// The smallest terminal the screen fits in.
constexpr int keyboard_screen_min_columns = 80;
constexpr int keyboard_screen_min_lines = 16;

// Runs the screen on the terminal of standard input and output, with the card
// that machine_open has installed and the driver opened on it. Returns the
// program's exit status: 0 after the quit key, 1 when the screen cannot open
// (the reason told on standard error). The terminal is put back as it was on
// every way out, signals included.
int keyboard_screen_run(const std::string& title, const std::vector<named_timbre>& sounds);
