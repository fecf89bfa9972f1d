// Operator records, their registers, timbres and volume.
#include "driver/fm_compose.h"
#include "driver/fm_driver.h"

namespace {
// Indexes 14 to 17 lie past the slot record and stand for the global registers.
constexpr uint8_t global_index_first = slot_record_length;

// Picks the rhythm row of slot_voice and voice_slots while rhythm_mode is set, and the melodic row
// otherwise; fm_update_level, fm_set_timbre and fm_set_volume look slots and voices up through it.
uint8_t current_layout()
{
    return rhythm_mode ? rhythm_layout : melodic_layout;
}

uint8_t param(uint16_t slot, uint8_t index)
{
    return slot_params[slot][index];
}

// Volume scales only the operators that are heard: carriers, modulators of
// additive voices, and the single-operator percussion voices whatever their fm.
bool level_follows_volume(uint16_t slot, uint8_t voice)
{
    if (slot_is_carrier[slot])
        return true;
    // A modulator whose fm parameter is 0 counts as heard; default_modulator has fm 1, so its
    // level stays fixed whatever the voice volume.
    if (param(slot, param_fm) == 0)
        return true;
    // In rhythm mode voices 7 to 10 own one slot each, so that slot follows volume even in a
    // modulator position, such as the hi-hat on slot 13.
    return rhythm_mode && voice >= snare_drum_voice;
}

// Loads one half of a timbre (13 parameters starting at `first`) into a slot.
void load_timbre_half(uint8_t slot, const uint16_t* timbre, uint8_t first, uint8_t waveform_index)
{
    fm_load_slot(slot, timbre + first, timbre[waveform_index]);
}
}

void fm_update_flags_multiple(uint16_t slot)
{
    // Out-of-range slots, no_slot included, are ignored here and in each update below, so
    // slot_params and slot_offset are never indexed past their end.
    if (slot >= slot_count)
        return;
    fm_write(reg_flags_multiple + slot_offset[slot], fm_compose_characteristic(slot_params[slot]));
}

void fm_update_level(uint16_t slot)
{
    if (slot >= slot_count)
        return;
    // The owning voice depends on the mode: slot 13 follows voice 7's volume in melodic mode and
    // voice 10's in rhythm mode.
    const uint8_t voice = slot_voice[current_layout()][slot];
    uint16_t loudness = attenuation_mask - (param(slot, param_output_level) & attenuation_mask);
    // Attenuation becomes loudness (63 minus it), is scaled by volume/128 with rounding, and is
    // turned back. Output level 15 at volume 64 gives loudness 48, then (48*64+64)>>7 = 24, then
    // attenuation 39. An unscaled slot writes its stored attenuation unchanged.
    if (level_follows_volume(slot, voice))
        loudness = static_cast<uint16_t>((loudness * voice_volume[voice] + 64) >> 7);
    const auto attenuation = static_cast<uint8_t>(attenuation_mask - loudness);
    fm_write(reg_level + slot_offset[slot], fm_compose_level(param(slot, param_ksl), attenuation));
}

void fm_update_attack_decay(uint16_t slot)
{
    if (slot >= slot_count)
        return;
    fm_write(reg_attack_decay + slot_offset[slot], fm_compose_attack_decay(slot_params[slot]));
}

void fm_update_sustain_release(uint16_t slot)
{
    if (slot >= slot_count)
        return;
    fm_write(reg_sustain_release + slot_offset[slot], fm_compose_sustain_release(slot_params[slot]));
}

void fm_update_connection(uint16_t slot)
{
    // Feedback and connection belong to the channel and are set from its modulator.
    if (slot >= slot_count || slot_is_carrier[slot])
        return;
    // The register is per chip channel, and the melodic row of slot_voice gives that channel in
    // either mode.
    fm_write(reg_connection + slot_voice[melodic_layout][slot], fm_compose_connection(slot_params[slot]));
}

void fm_update_waveform(uint16_t slot)
{
    if (slot >= slot_count)
        return;
    // With wave select off the register gets 0 whatever is stored, and the stored waveform is
    // kept.
    fm_write(reg_waveform + slot_offset[slot], wave_select ? fm_compose_waveform(param(slot, param_waveform)) : 0);
}

void fm_update_slot(uint16_t slot)
{
    if (slot >= slot_count)
        return;
    // Every slot update also rebuilds 0xBD and 0x08 from driver state.
    fm_update_rhythm_reg();
    fm_update_split_reg();
    fm_update_level(slot);
    fm_update_connection(slot);
    fm_update_attack_decay(slot);
    fm_update_sustain_release(slot);
    fm_update_flags_multiple(slot);
    fm_update_waveform(slot);
}

void fm_load_slot(uint16_t slot, const uint16_t* params, uint16_t waveform)
{
    if (slot >= slot_count)
        return;
    for (uint8_t index = 0; index < operator_param_count; ++index)
        slot_params[slot][index] = static_cast<uint8_t>(params[index]);
    // The waveform overwrites index param_waveform after the parameter copy, passed through
    // fm_compose_waveform before it is stored.
    slot_params[slot][param_waveform] = fm_compose_waveform(static_cast<uint8_t>(waveform));
    fm_update_slot(slot);
}

void fm_load_slot_bytes(uint16_t slot, const uint8_t* params, uint16_t waveform)
{
    // Widens the 8-bit built-in tables so they share fm_load_slot's path.
    uint16_t widened[operator_param_count];
    for (uint8_t index = 0; index < operator_param_count; ++index)
        widened[index] = params[index];
    fm_load_slot(slot, widened, waveform);
}

void fm_set_timbre(uint16_t voice, const uint16_t* timbre)
{
    // voice_count is 9 or 11 depending on the mode, so voices 9 and 10 are refused in melodic
    // mode; the second test keeps voice_volume and voice_slots in range.
    if (voice >= voice_count || voice >= rhythm_voice_count)
        return;
    const uint8_t* slots = voice_slots[current_layout()][voice];
    // A single-operator percussion voice takes the modulator's half, also where
    // its slot is a carrier slot.
    load_timbre_half(slots[0], timbre, 0, timbre_modulator_waveform);
    // A single-operator voice gets no carrier half; the snare, voice 7, loads only the modulator
    // half into slot 16.
    if (slots[1] != no_slot)
        load_timbre_half(slots[1], timbre, timbre_carrier_start, timbre_carrier_waveform);
}

void fm_set_volume(uint16_t voice, uint16_t volume)
{
    if (voice >= voice_count || voice >= rhythm_voice_count)
        return;
    // Volumes above full_volume are clamped. Only the level registers are rewritten, and
    // level_follows_volume decides for each slot whether the volume applies.
    voice_volume[voice] = volume <= full_volume ? static_cast<uint8_t>(volume) : full_volume;
    const uint8_t* slots = voice_slots[current_layout()][voice];
    fm_update_level(slots[0]);
    if (slots[1] != no_slot)
        fm_update_level(slots[1]);
}

void fm_set_operator_param(uint16_t slot, uint16_t index, uint16_t value)
{
    if (index < slot_record_length) {
        if (slot >= slot_count)
            return;
        slot_params[slot][index] = static_cast<uint8_t>(value);
    }
    // Indexes past the record have no field to store: they only rewrite their
    // global register from the driver's state.
    fm_update_param(slot, index);
}

void fm_update_param(uint16_t slot, uint16_t index)
{
    // Each record index rewrites only the register composed from it; unknown indexes do nothing.
    switch (index) {
    case param_ksl:
    case param_output_level:
        fm_update_level(slot);
        break;
    case param_multiple:
    case param_sustaining:
    case param_tremolo:
    case param_vibrato:
    case param_rate_scaling:
        fm_update_flags_multiple(slot);
        break;
    case param_feedback:
    case param_fm:
        fm_update_connection(slot);
        break;
    case param_attack:
    case param_decay:
        fm_update_attack_decay(slot);
        break;
    case param_sustain_level:
    case param_release:
        fm_update_sustain_release(slot);
        break;
    case param_waveform:
        fm_update_waveform(slot);
        break;
    // Indexes 14, 15 and 17 rebuild 0xBD, and 16 rebuilds 0x08; the slot goes unused for these.
    case global_index_first:
    case global_index_first + 1:
    case global_index_first + 3:
        fm_update_rhythm_reg();
        break;
    case global_index_first + 2:
        fm_update_split_reg();
        break;
    default:
        break;
    }
}

void fm_load_default_operators()
{
    // Every slot gets the default for its role with waveform 0, and in melodic mode nothing more
    // is loaded.
    for (uint8_t slot = 0; slot < slot_count; ++slot)
        fm_load_slot_bytes(slot, slot_is_carrier[slot] ? default_carrier : default_modulator, 0);
    if (!rhythm_mode)
        return;
    // Rhythm mode then overwrites the percussion slots: bass drum 12 and 15, snare 16, tom-tom 14,
    // cymbal 17, hi-hat 13.
    const auto& percussion = voice_slots[rhythm_layout];
    fm_load_slot_bytes(percussion[bass_drum_voice][0], bass_drum_modulator, 0);
    fm_load_slot_bytes(percussion[bass_drum_voice][1], bass_drum_carrier, 0);
    fm_load_slot_bytes(percussion[snare_drum_voice][0], snare_drum_operator, 0);
    fm_load_slot_bytes(percussion[tom_tom_voice][0], tom_tom_operator, 0);
    fm_load_slot_bytes(percussion[cymbal_voice][0], cymbal_operator, 0);
    fm_load_slot_bytes(percussion[hi_hat_voice][0], hi_hat_operator, 0);
}
