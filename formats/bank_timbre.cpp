/*
 * Converts between a bank timbre entry and the register values the driver writes for it.
 * voice_from_timbre_entry composes each operator's register bytes from its parameter row and
 * waveform byte, taking the connection from the modulator's row only. timbre_entry_from_voice
 * decomposes those registers back into rows. Every offset is shifted by the two prefix bytes, so a
 * round trip keeps only what the registers can carry.
 */
#include "formats/bank_timbre.h"

#include "driver/fm_compose.h"

namespace {
constexpr uint8_t prefix_bytes = 2;
constexpr uint8_t modulator_first = prefix_bytes;
constexpr uint8_t carrier_first = prefix_bytes + timbre_carrier_start;
constexpr uint8_t modulator_waveform = prefix_bytes + timbre_modulator_waveform;
constexpr uint8_t carrier_waveform = prefix_bytes + timbre_carrier_waveform;

fm_operator operator_from_params(const uint8_t* row, uint8_t waveform)
{
    fm_operator op;
    op.characteristic = fm_compose_characteristic(row);
    op.level = fm_compose_level(row[param_ksl], row[param_output_level]);
    op.attack_decay = fm_compose_attack_decay(row);
    op.sustain_release = fm_compose_sustain_release(row);
    op.wave = fm_compose_waveform(waveform);
    return op;
}

void params_from_operator(const fm_operator& op, uint8_t connection, uint8_t* row)
{
    fm_decompose_characteristic(op.characteristic, row);
    fm_decompose_level(op.level, row);
    fm_decompose_attack_decay(op.attack_decay, row);
    fm_decompose_sustain_release(op.sustain_release, row);
    // The same connection byte is decomposed into both rows, so the carrier's feedback and
    // connection fields come back equal to the modulator's.
    fm_decompose_connection(connection, row);
}
}

fm_voice voice_from_timbre_entry(const uint8_t* entry)
{
    fm_voice voice;
    voice.modulator = operator_from_params(entry + modulator_first, entry[modulator_waveform]);
    voice.carrier = operator_from_params(entry + carrier_first, entry[carrier_waveform]);
    voice.connection = fm_compose_connection(entry + modulator_first);
    return voice;
}

void timbre_entry_from_voice(const fm_voice& voice, uint8_t* entry)
{
    entry[0] = 0;
    entry[1] = 0;
    params_from_operator(voice.modulator, voice.connection, entry + modulator_first);
    params_from_operator(voice.carrier, voice.connection, entry + carrier_first);
    entry[modulator_waveform] = fm_compose_waveform(voice.modulator.wave);
    entry[carrier_waveform] = fm_compose_waveform(voice.carrier.wave);
}
