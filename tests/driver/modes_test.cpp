/*
 * Checks how fm_init and fm_set_rhythm move the driver between its melodic and rhythm states. It
 * covers the exact writes each call makes, which stored state it resets or keeps, and how loaded
 * sounds, volumes and held notes fare across a switch. Write counts and positions pin the order.
 * For init, that order is register clearing, default operator sounds, the globals pair, then
 * waveform handling. For rhythm mode, percussion tuning comes before the operator sounds and 0xBD
 * is written last.
 */
#include <algorithm>
#include <cstring>

#include "driver_fixture.h"

namespace {
using modes = driver_test;

TEST_F(modes, init_clears_every_register_then_loads_the_defaults)
{
    fm_init();
    const std::vector<register_write> w = writes();
    // The 403 writes are 245 zeros covering 0x01 through 0xF5, then 0x06 to 0x04, then 136 writes
    // that are counted but not inspected, then the 0xBD and 0x08 pair, then the 19 writes of
    // wave-select handling.
    ASSERT_EQ(w.size(), 245u + 1 + 136 + 2 + 19);
    for (size_t i = 0; i < 245; ++i)
        EXPECT_EQ(w[i], (register_write{static_cast<uint8_t>(0x01 + i), 0})) << i;
    EXPECT_EQ(w[245], (register_write{0x04, 0x06}));

    std::vector<register_write> closing;
    for (uint8_t slot = 0; slot < slot_count; ++slot)
        closing.push_back({static_cast<uint8_t>(0xE0 + slot_offset[slot]), 0});
    closing.push_back({0x01, 0x20});
    EXPECT_EQ(std::vector<register_write>(w.end() - 19, w.end()), closing);
    // The globals pair sits just ahead of the closing 19 writes, so it is found at size - 21 and
    // size - 20.
    EXPECT_EQ(w[w.size() - 21], (register_write{0xBD, 0x00}));
    EXPECT_EQ(w[w.size() - 20], (register_write{0x08, 0x00}));
}

TEST_F(modes, init_sets_the_defaults_but_leaves_voice_b0)
{
    // voice_b0 is filled with a marker and voice 4 is given non-default state. This shows that
    // fm_init resets note, key-on and bend but leaves voice_b0 as it was.
    std::memset(voice_b0, 0x5A, sizeof voice_b0);
    voice_bend[4] = 0;
    voice_note[4] = 40;
    voice_keyon[4] = 0x20;
    fm_init();
    EXPECT_EQ(rhythm_mode, 0);
    EXPECT_EQ(voice_count, 9);
    EXPECT_EQ(bend_range, 1);
    EXPECT_EQ(wave_select, 0x20);
    EXPECT_EQ(rhythm_bits, 0);
    for (uint8_t voice = 0; voice < channel_count; ++voice) {
        EXPECT_EQ(voice_note[voice], 0);
        EXPECT_EQ(voice_keyon[voice], 0);
        // 0x2000 is the centre of the 14-bit bend value, meaning no bend.
        EXPECT_EQ(voice_bend[voice], 0x2000);
        EXPECT_EQ(voice_b0[voice], 0x5A);
    }
    for (uint8_t voice = 0; voice < rhythm_voice_count; ++voice)
        EXPECT_EQ(voice_volume[voice], 127);
    // Each slot gets the default modulator or carrier record according to slot_is_carrier; only
    // the 13 parameter bytes are compared.
    for (uint8_t slot = 0; slot < slot_count; ++slot)
        EXPECT_EQ(std::memcmp(slot_params[slot], slot_is_carrier[slot] ? default_carrier : default_modulator, 13),
                  0)
            << "slot " << int(slot);
}

TEST_F(modes, init_again_returns_to_the_defaults)
{
    // Every kind of state is moved off its default first: rhythm mode, all three global flags,
    // bend range 7, wave select off, voice 10's volume and a held tom-tom note.
    init_rhythm();
    fm_set_globals(1, 1, 1);
    fm_set_bend_range(7);
    fm_set_wave_select(0);
    fm_set_volume(10, 3);
    fm_note_on(8, 60);
    bus_.clear();
    fm_init();
    EXPECT_EQ(rhythm_mode, 0);
    EXPECT_EQ(voice_count, 9);
    EXPECT_EQ(bend_range, 1);
    EXPECT_EQ(wave_select, 0x20);
    EXPECT_EQ(am_depth | vib_depth | note_select | rhythm_bits, 0);
    EXPECT_EQ(voice_volume[10], 127);
    // The restored globals are also written out, so both registers end at 0.
    EXPECT_EQ(last_value(0xBD), 0);
    EXPECT_EQ(last_value(0x08), 0);
}

TEST_F(modes, rhythm_mode_tunes_the_percussion_channels_first_and_ends_with_0xbd)
{
    init_melodic();
    fm_set_rhythm(1);
    const std::vector<register_write> w = writes();
    // The 185 writes are 4 tuning writes for channels 8 and 7, then the 180 operator writes of the
    // rhythm sounds, then the single 0xBD write enabling rhythm.
    ASSERT_EQ(w.size(), 4u + 180 + 1);
    EXPECT_EQ(std::vector<register_write>(w.begin(), w.begin() + 4),
              (std::vector<register_write>{{0xA8, 0xB2}, {0xB8, 0x06}, {0xA7, 0x05}, {0xB7, 0x0A}}));
    EXPECT_EQ(w.back(), (register_write{0xBD, 0x20}));
    EXPECT_EQ(rhythm_mode, 1);
    EXPECT_EQ(voice_count, 11);
    // Channel 7 is tuned seven note indexes above channel 8.
    EXPECT_EQ(voice_note[8], 24);
    EXPECT_EQ(voice_note[7], 31);
    EXPECT_EQ(std::memcmp(slot_params[13], hi_hat_operator, 13), 0);
    EXPECT_EQ(std::memcmp(slot_params[12], bass_drum_modulator, 13), 0);
}

TEST_F(modes, rhythm_mode_keeps_the_depth_flags_and_held_key_on_bits)
{
    init_melodic();
    fm_set_globals(1, 1, 0);
    fm_note_on(8, 60);
    bus_.clear();
    fm_set_rhythm(1);
    // Retuning the tom-tom writes the same 0x06 as a fresh switch, plus the 0x20 that
    // voice_keyon[8] has kept since the note on.
    EXPECT_EQ(writes()[1], (register_write{0xB8, 0x26}));  // channel 8 still keyed
    // 0xE0 = am 0x80 | vib 0x40 | rhythm 0x20, so the flags set earlier survive the switch.
    EXPECT_EQ(writes().back(), (register_write{0xBD, 0xE0}));
    EXPECT_EQ(voice_keyon[8], 0x20);
}

TEST_F(modes, any_nonzero_mode_selects_rhythm)
{
    // Any nonzero value selects rhythm, including 0x100, whose low byte is 0; all 16 bits count.
    for (const uint16_t mode : {uint16_t{1}, uint16_t{2}, uint16_t{255}, uint16_t{0x100}}) {
        init_melodic();
        fm_set_rhythm(mode);
        EXPECT_EQ(rhythm_mode, 1) << mode;
        EXPECT_EQ(voice_count, 11) << mode;
    }
}

TEST_F(modes, back_to_melodic_silences_percussion_and_keeps_the_tuning)
{
    init_rhythm();
    fm_note_on(8, 50);
    fm_note_on(10, 50);
    fm_set_volume(2, 40);
    fm_note_on(2, 70);
    bus_.clear();
    fm_set_rhythm(0);
    const std::vector<uint8_t> regs = registers_of(writes());
    // Leaving rhythm mode writes no frequency for channels 7 and 8, only the 135 melodic operator
    // writes and a final 0xBD.
    for (const uint8_t frequency_reg : {0xA7, 0xB7, 0xA8, 0xB8})
        EXPECT_EQ(std::count(regs.begin(), regs.end(), frequency_reg), 0);
    EXPECT_EQ(writes().size(), 135u + 1);
    EXPECT_EQ(writes().back(), (register_write{0xBD, 0x00}));
    EXPECT_EQ(rhythm_bits, 0);
    EXPECT_EQ(voice_count, 9);
    // Stored note indexes are MIDI notes minus 12: the tom-tom's 50 stays as 38 and voice 2's 70
    // as 58.
    EXPECT_EQ(voice_note[8], 38);
    EXPECT_EQ(voice_note[2], 58);
    // The default carrier's output level is 0, so volume 40 yields 63 - ((2520 + 64) >> 7) = 63 -
    // 20 = 43 in register 0x45.
    EXPECT_EQ(voice_volume[2], 40);
    // Slot 13, the hi-hat in rhythm mode, gets the default modulator record back.
    EXPECT_EQ(std::memcmp(slot_params[13], default_modulator, 13), 0);
    // The volume survives the switch and is applied to the reloaded carrier.
    EXPECT_EQ(last_value(0x45), 63 - ((63 * 40 + 64) >> 7));
}

TEST_F(modes, a_mode_switch_replaces_loaded_timbres)
{
    init_melodic();
    // The timbre sets only the modulator attack. After the switch, slot 0 holds the rhythm default
    // of 15, so timbres have to be loaded again after fm_set_rhythm.
    uint16_t timbre[timbre_length] = {};
    timbre[param_attack] = 2;
    fm_set_timbre(0, timbre);
    EXPECT_EQ(slot_params[0][param_attack], 2);
    fm_set_rhythm(1);
    EXPECT_EQ(slot_params[0][param_attack], 15);
}
}
