#pragma once
// Writes meant for an OPL3 (or two chips) as the one YM3812 can take them. A
// file that uses the second register set or the OPL3's own features cannot be
// played faithfully and is refused; the writes that only state the
// OPL2-compatible setting are dropped, and the OPL3 output enables in C0 are
// masked off so a converted capture compares equal to a native one.
#include <stdint.h>

#include <string>

enum class opl2_fit { keep, drop, refuse };

// `bank` 0 is registers 0x000-0x0FF, 1 is 0x100-0x1FF (or the second chip).
// On refuse, `why` says what the write needs.
opl2_fit fit_to_opl2(uint8_t bank, uint8_t reg, uint8_t& value, std::string& why);

// "0x1B0" style register names for messages.
std::string register_name(uint8_t bank, uint8_t reg);
