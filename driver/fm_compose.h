#pragma once
// The one rule between an operator's parameter values and the register bytes
// the chip takes for them, and back. A parameter row holds the values at the
// indexes param_ksl to param_fm, as the driver's slot record and each half of
// a bank timbre do.
//
// Composing cuts every value to the width of its field: the multiple, decay,
// release, attenuation and waveform are masked; ksl, attack, sustain level and
// feedback are shifted unmasked, so only their low bits stay in the byte.
// A flag (tremolo, vibrato, sustaining, rate scaling) is set when its value is
// nonzero; fm 0 makes the channel additive. Decomposing gives each field's
// bits back, flags as 0 or 1, fm as 1 for frequency modulation.
#include <stdint.h>

#include "chip/opl2_registers.h"
#include "driver/fm_tables.h"

// 0x20+op from tremolo, vibrato, sustaining, rate scaling and multiple.
constexpr uint8_t fm_compose_characteristic(const uint8_t* row)
{
    return static_cast<uint8_t>((row[param_tremolo] ? tremolo_bit : 0) | (row[param_vibrato] ? vibrato_bit : 0) |
                                (row[param_sustaining] ? sustaining_bit : 0) |
                                (row[param_rate_scaling] ? rate_scaling_bit : 0) |
                                (row[param_multiple] & multiple_mask));
}

// 0x40+op from ksl and an attenuation: the output level at full volume, or the
// one the driver scaled by the voice's volume.
constexpr uint8_t fm_compose_level(uint8_t ksl, uint8_t attenuation)
{
    return static_cast<uint8_t>((ksl << 6) | (attenuation & attenuation_mask));
}

// 0x60+op from attack and decay.
constexpr uint8_t fm_compose_attack_decay(const uint8_t* row)
{
    return static_cast<uint8_t>((row[param_attack] << 4) | (row[param_decay] & nibble_mask));
}

// 0x80+op from sustain level and release.
constexpr uint8_t fm_compose_sustain_release(const uint8_t* row)
{
    return static_cast<uint8_t>((row[param_sustain_level] << 4) | (row[param_release] & nibble_mask));
}

// 0xC0+channel from the modulator's feedback and fm.
constexpr uint8_t fm_compose_connection(const uint8_t* row)
{
    return static_cast<uint8_t>((row[param_feedback] << 1) | (row[param_fm] ? 0 : additive_bit));
}

// 0xE0+op from a waveform number; also the waveform a register value selects.
constexpr uint8_t fm_compose_waveform(uint8_t waveform)
{
    return waveform & waveform_mask;
}

inline void fm_decompose_characteristic(uint8_t value, uint8_t* row)
{
    row[param_tremolo] = (value & tremolo_bit) ? 1 : 0;
    row[param_vibrato] = (value & vibrato_bit) ? 1 : 0;
    row[param_sustaining] = (value & sustaining_bit) ? 1 : 0;
    row[param_rate_scaling] = (value & rate_scaling_bit) ? 1 : 0;
    row[param_multiple] = value & multiple_mask;
}

inline void fm_decompose_level(uint8_t value, uint8_t* row)
{
    row[param_ksl] = value >> 6;
    row[param_output_level] = value & attenuation_mask;
}

inline void fm_decompose_attack_decay(uint8_t value, uint8_t* row)
{
    row[param_attack] = value >> 4;
    row[param_decay] = value & nibble_mask;
}

inline void fm_decompose_sustain_release(uint8_t value, uint8_t* row)
{
    row[param_sustain_level] = value >> 4;
    row[param_release] = value & nibble_mask;
}

// Bits 7-4 (output enables on later chips) have no parameter and are dropped.
inline void fm_decompose_connection(uint8_t value, uint8_t* row)
{
    row[param_feedback] = (value >> 1) & feedback_mask;
    row[param_fm] = (value & additive_bit) ? 0 : 1;
}
