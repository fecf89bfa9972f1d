#include "formats/bank_timbre.h"

#include "driver/fm_registers.h"
#include "driver/fm_tables.h"

namespace {
constexpr uint8_t prefix_bytes = 2;
constexpr uint8_t modulator_first = prefix_bytes;
constexpr uint8_t carrier_first = prefix_bytes + timbre_carrier_start;
constexpr uint8_t modulator_waveform = prefix_bytes + timbre_modulator_waveform;
constexpr uint8_t carrier_waveform = prefix_bytes + timbre_carrier_waveform;

constexpr uint8_t multiple_bits = 0x0F;
constexpr uint8_t level_bits = 0x3F;
constexpr uint8_t low_nibble = 0x0F;
constexpr uint8_t waveform_bits = 0x03;
constexpr uint8_t feedback_bits = 0x07;

uint8_t flag(uint8_t value, uint8_t bit) { return value ? bit : 0; }

fm_operator operator_from_params(const uint8_t* p, uint8_t waveform)
{
    fm_operator op;
    op.characteristic =
        static_cast<uint8_t>(flag(p[param_tremolo], tremolo_bit) | flag(p[param_vibrato], vibrato_bit) |
                             flag(p[param_sustaining], sustaining_bit) | flag(p[param_rate_scaling], rate_scaling_bit) |
                             (p[param_multiple] & multiple_bits));
    op.level = static_cast<uint8_t>((p[param_ksl] << 6) | (p[param_output_level] & level_bits));
    op.attack_decay = static_cast<uint8_t>((p[param_attack] << 4) | (p[param_decay] & low_nibble));
    op.sustain_release = static_cast<uint8_t>((p[param_sustain_level] << 4) | (p[param_release] & low_nibble));
    op.wave = waveform & waveform_bits;
    return op;
}

void params_from_operator(const fm_operator& op, uint8_t connection, uint8_t* p)
{
    p[param_ksl] = op.level >> 6;
    p[param_multiple] = op.characteristic & multiple_bits;
    p[param_feedback] = (connection >> 1) & feedback_bits;
    p[param_attack] = op.attack_decay >> 4;
    p[param_sustain_level] = op.sustain_release >> 4;
    p[param_sustaining] = (op.characteristic & sustaining_bit) ? 1 : 0;
    p[param_decay] = op.attack_decay & low_nibble;
    p[param_release] = op.sustain_release & low_nibble;
    p[param_output_level] = op.level & level_bits;
    p[param_tremolo] = (op.characteristic & tremolo_bit) ? 1 : 0;
    p[param_vibrato] = (op.characteristic & vibrato_bit) ? 1 : 0;
    p[param_rate_scaling] = (op.characteristic & rate_scaling_bit) ? 1 : 0;
    p[param_fm] = (connection & additive_bit) ? 0 : 1;
}
}

fm_voice voice_from_timbre_entry(const uint8_t* entry)
{
    fm_voice voice;
    const uint8_t* modulator = entry + modulator_first;
    voice.modulator = operator_from_params(modulator, entry[modulator_waveform]);
    voice.carrier = operator_from_params(entry + carrier_first, entry[carrier_waveform]);
    // Only the low byte of the shifted feedback reaches the chip.
    voice.connection =
        static_cast<uint8_t>((modulator[param_feedback] << 1) | (modulator[param_fm] ? 0 : additive_bit));
    return voice;
}

void timbre_entry_from_voice(const fm_voice& voice, uint8_t* entry)
{
    entry[0] = 0;
    entry[1] = 0;
    params_from_operator(voice.modulator, voice.connection, entry + modulator_first);
    params_from_operator(voice.carrier, voice.connection, entry + carrier_first);
    entry[modulator_waveform] = voice.modulator.wave & waveform_bits;
    entry[carrier_waveform] = voice.carrier.wave & waveform_bits;
}
