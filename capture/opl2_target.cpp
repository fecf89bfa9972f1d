#include "capture/opl2_target.h"

#include <stdio.h>

#include "chip/opl2_registers.h"

namespace {
// The OPL3's second register set: 0x104 pairs channels into 4-operator voices,
// 0x105 bit 0 switches the OPL3 features on.
constexpr uint8_t reg_four_operator = 0x04;
constexpr uint8_t reg_opl3_mode = 0x05;
constexpr uint8_t opl3_mode_bit = 0x01;
constexpr uint8_t channel_registers = 9;
}

std::string register_name(uint8_t bank, uint8_t reg)
{
    char text[8];
    snprintf(text, sizeof text, bank ? "0x1%02X" : "0x%02X", reg);
    return text;
}

opl2_fit fit_to_opl2(uint8_t bank, uint8_t reg, uint8_t& value, std::string& why)
{
    if (bank != 0) {
        if (reg == reg_opl3_mode) {
            if (value & opl3_mode_bit) {
                why = "turns on OPL3 mode (0x105 bit 0), which the YM3812 does not have";
                return opl2_fit::refuse;
            }
            return opl2_fit::drop;
        }
        if (reg == reg_four_operator) {
            if (value != 0) {
                why = "pairs channels into 4-operator voices (0x104), which the YM3812 does not have";
                return opl2_fit::refuse;
            }
            return opl2_fit::drop;
        }
        why = "writes register " + register_name(bank, reg) +
              " of a second register set (an OPL3 or a second chip); one YM3812 has only 0x00-0xFF";
        return opl2_fit::refuse;
    }
    if (reg >= reg_connection && reg < reg_connection + channel_registers)
        // C0 bits 7-4 route a channel to the OPL3's four outputs; the YM3812 has none.
        value &= connection_mask;
    return opl2_fit::keep;
}
