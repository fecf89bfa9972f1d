// Notes, pitch bend and the frequency registers 0xA0 and 0xB0.
#include "driver/fm_driver.h"

namespace {
constexpr uint8_t lowest_midi_note = 12;
// The tom-tom tunes channel 8; the snare drum and hi-hat sound a fifth higher on channel 7.
constexpr uint8_t tom_tom_to_snare_interval = 7;

enum class voice_class : uint8_t { melodic, percussion, none };

voice_class classify(uint16_t voice)
{
    if (!rhythm_mode)
        return voice < melodic_voice_count ? voice_class::melodic : voice_class::none;
    if (voice < first_percussion_voice)
        return voice_class::melodic;
    return voice < rhythm_voice_count ? voice_class::percussion : voice_class::none;
}

uint8_t note_index(int16_t note)
{
    // Widened so that a very low note cannot wrap round to a high one.
    const int32_t index = static_cast<int32_t>(note) - lowest_midi_note;
    return index < 0 ? 0 : static_cast<uint8_t>(index);
}
}

void fm_note_on(uint16_t voice, int16_t note)
{
    const voice_class kind = classify(voice);
    if (kind == voice_class::none)
        return;
    const uint8_t n = note_index(note);
    if (kind == voice_class::melodic) {
        // No key-off first: a held voice glides to the new note without a gap.
        voice_note[voice] = n;
        voice_keyon[voice] = keyon_bit;
        fm_update_frequency(voice);
        return;
    }
    if (voice == bass_drum_voice) {
        voice_note[bass_drum_voice] = n;
        fm_update_frequency(bass_drum_voice);
    } else if (voice == tom_tom_voice && n != voice_note[tom_tom_voice]) {
        voice_note[tom_tom_voice] = n;
        voice_note[snare_drum_voice] = static_cast<uint8_t>(n + tom_tom_to_snare_interval);
        fm_update_frequency(tom_tom_voice);
        fm_update_frequency(snare_drum_voice);
    }
    rhythm_bits |= rhythm_key_bit[voice - first_percussion_voice];
    fm_update_rhythm_reg();
}

void fm_note_off(uint16_t voice)
{
    const voice_class kind = classify(voice);
    if (kind == voice_class::melodic) {
        // The released note keeps its F-number and block while it dies away.
        voice_keyon[voice] = 0;
        voice_b0[voice] &= static_cast<uint8_t>(~keyon_bit);
        fm_write(reg_keyon_block + voice, voice_b0[voice]);
    } else if (kind == voice_class::percussion) {
        rhythm_bits &= static_cast<uint8_t>(~rhythm_key_bit[voice - first_percussion_voice]);
        fm_update_rhythm_reg();
    }
}

void fm_set_bend(uint16_t voice, uint16_t bend)
{
    // In rhythm mode channels 7 and 8 belong to percussion voices that cannot be bent.
    const bool bendable = rhythm_mode ? voice <= bass_drum_voice : voice < melodic_voice_count;
    if (!bendable)
        return;
    voice_bend[voice] = bend > bend_max ? bend_max : bend;
    fm_update_frequency(voice);
}

void fm_update_frequency(uint16_t voice)
{
    if (voice >= channel_count)
        return;
    voice_b0[voice] = fm_write_frequency(static_cast<uint8_t>(voice), voice_note[voice],
                                         voice_bend[voice], voice_keyon[voice]);
}

uint8_t fm_write_frequency(uint8_t voice, uint8_t note, uint16_t bend, uint8_t keyon)
{
    // Pitch in 256ths of a semitone. The bend counts 256ths of the bend range; the
    // arithmetic is wide enough that a pitch past the top saturates at the clamp
    // instead of wrapping round to a low note.
    int32_t pitch = static_cast<int32_t>(note) * 256;
    if (bend != bend_center) {
        const int16_t bend_offset = static_cast<int16_t>(static_cast<int16_t>(bend - bend_center) >> 5);
        pitch += static_cast<int32_t>(bend_offset) * bend_range;
    }
    int32_t pitch_index = (pitch + 8) >> 4;
    if (pitch_index < 0)
        pitch_index = 0;
    if (pitch_index > highest_pitch_index)
        pitch_index = highest_pitch_index;

    const uint8_t n = static_cast<uint8_t>(pitch_index >> 4);
    const uint8_t step = static_cast<uint8_t>(pitch_index & 15);
    int16_t entry = fnum_table[note_semitone[n]][step];
    int8_t block = static_cast<int8_t>(note_octave[n] - 1);
    if (entry < 0)
        ++block;  // the entry holds the F-number one block up
    if (block < 0) {
        // Below block 0 the same pitch needs half the F-number.
        block = 0;
        entry = static_cast<int16_t>(entry >> 1);
    }
    const uint16_t fnum = static_cast<uint16_t>(entry) & 0x3FF;

    fm_write(reg_fnum_low + voice, fnum & 0xFF);
    const uint8_t b0 = static_cast<uint8_t>(keyon + (block << block_field_shift) + (fnum >> 8));
    fm_write(reg_keyon_block + voice, b0);
    return b0;
}
