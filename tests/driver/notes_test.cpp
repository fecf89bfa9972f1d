/*
 * Checks pitch handling. The tests cover the F-number and octave tables, and how fm_note_on,
 * fm_set_bend and fm_write_frequency turn a note index and a bend into the two frequency
 * registers. Pitch moves in sixteenths of a semitone, and both ends of the range saturate rather
 * than wrap. Results are checked as exact register pairs, and also by turning the writes back into
 * Hz and comparing them in cents against equal temperament. The percussion tests trace which
 * channels each rhythm voice retunes and which bit of rhythm_bits and 0xBD it sets or clears.
 */
#include <cmath>

#include "driver_fixture.h"

namespace {
using notes = driver_test;

// The F-number at block (octave - 1) of an equal-tempered pitch, A4 = 440 Hz,
// with the chip sounding F-number x 49715 / 2^(20 - block) Hz.
TEST(pitch_tables, fnum_table_follows_equal_temperament)
{
    for (int s = 0; s < 12; ++s) {
        for (int k = 0; k < 16; ++k) {
            // s is the semitone and k the sixteenth-semitone step. For example, s = 9, k = 0 gives
            // v = 440 × 2^17 / 49715 ≈ 1160.
            const double v = 440.0 * std::pow(2.0, 21.0 + (s + k / 16.0 - 57.0) / 12.0) / 49715.0;
            // Values of 1024 or more don't fit the 10-bit field, so they are stored halved, less
            // 1024, which makes them negative: the 1160 above becomes 580 - 1024 = -444. s = 0
            // gives 690, which is kept as it is.
            const long expected = v < 1024.0 ? std::lround(v) : std::lround(v / 2.0) - 1024;
            EXPECT_EQ(fnum_table[s][k], expected) << "semitone " << s << " step " << k;
        }
    }
}

TEST(pitch_tables, octave_and_semitone_divide_by_twelve)
{
    for (int n = 0; n < note_index_count; ++n) {
        // For example, note index 57 gives octave 4 and semitone 9.
        EXPECT_EQ(note_octave[n], n / 12) << n;
        EXPECT_EQ(note_semitone[n], n % 12) << n;
    }
}

// The frequency a channel sounds from its two frequency registers.
double sounded_hz(uint8_t a0, uint8_t b0)
{
    // The F-number's top two bits come from the low bits of the 0xB0 value, and the block comes
    // from bits 2 to 4. For example, 0x44 and 0x32 give F-number 580 at block 4, and 580 × 49716 /
    // 2^16 ≈ 440 Hz.
    const int fnum = a0 | ((b0 & 3) << 8);
    const int block = (b0 >> 2) & 7;
    return fnum * 49716.0 / std::pow(2.0, 20 - block);
}

double cents_between(double hz, double reference_hz)
{
    // Positive when hz is sharp of the reference; 100 cents make a semitone.
    return 1200.0 * std::log2(hz / reference_hz);
}

struct note_case {
    uint16_t range;
    int16_t note;
    uint16_t bend;
    uint8_t a0, b0;
};
// Pitch index runs 16 per note index, so A4 (note index 57) is 912. At range 1, bend 0 gives 896
// and 0x3FFF gives 928. At range 12, 0x3FFF reaches 1103, one short of 912 + 192.
constexpr note_case note_cases[] = {
    {1, 69, 0x2000, 0x44, 0x32},   // A4: F-number 580, block 4
    {1, 23, 0x2000, 0x8B, 0x22},   // negative entry in octave 0: not halved
    {12, 69, 0, 0x44, 0x2E},       // one octave down
    {12, 69, 0x3FFF, 0x42, 0x36},  // pitch index 1103
    {1, 69, 0, 0x23, 0x32},        // pitch index 896
    {1, 69, 0x1000, 0x34, 0x32},   // 904
    {1, 69, 0x3000, 0x55, 0x32},   // 920
    {1, 69, 0x3FFF, 0x67, 0x32},   // 928
    {1, 12, 0x2000, 0x59, 0x21},   // lowest pitch: 690 halved at block 0
    {12, 12, 0, 0x59, 0x21},       // bent below the bottom: held at pitch index 0
    {12, 107, 0x3FFF, 0xAF, 0x3E}, // bent past the top: held at pitch index 1535
};

TEST_F(notes, melodic_note_on_writes_its_frequency_with_the_key_on_bit)
{
    for (const note_case& c : note_cases) {
        init_melodic();
        fm_set_bend_range(c.range);
        // The bend and range are stored first so the note on picks them up.
        fm_set_bend(0, c.bend);
        bus_.clear();
        fm_note_on(0, c.note);
        EXPECT_EQ(writes(), (std::vector<register_write>{{0xA0, c.a0}, {0xB0, c.b0}}))
            << "range " << c.range << " note " << c.note << " bend " << std::hex << c.bend;
        // voice_b0 keeps the whole 0xB0 value, including the key-on bit 0x20.
        EXPECT_EQ(voice_b0[0], c.b0);
        EXPECT_EQ(voice_keyon[0], 0x20);
    }
}

TEST_F(notes, notes_below_12_sound_at_the_lowest_pitch)
{
    // Every note down to INT16_MIN stores note index 0 and sounds F-number 0x159 (345, half of
    // 690) at block 0 on channel 3.
    for (const int16_t note : {0, 1, 11, 12, -1, -12, -13, -300, INT16_MIN}) {
        init_melodic();
        fm_note_on(3, note);
        EXPECT_EQ(voice_note[3], 0) << "note " << note;
        EXPECT_EQ(writes(), (std::vector<register_write>{{0xA3, 0x59}, {0xB3, 0x21}})) << "note " << note;
    }
}

TEST_F(notes, notes_above_107_sound_at_the_highest_pitch)
{
    // voice_note keeps the raw note minus 12, unclamped, while the sounded pitch holds at F-number
    // 0x2AF, block 7.
    for (int note = 108; note <= 127; ++note) {
        init_melodic();
        fm_note_on(0, static_cast<int16_t>(note));
        EXPECT_EQ(voice_note[0], note - 12);
        EXPECT_EQ(writes(), (std::vector<register_write>{{0xA0, 0xAF}, {0xB0, 0x3E}})) << "note " << note;
    }
}

TEST_F(notes, note_indexes_past_115_saturate_instead_of_wrapping)
{
    // 255 x 256 and a full upward bend run past a signed 16-bit pitch.
    init_melodic();
    fm_set_bend_range(12);
    for (const uint8_t note : {uint8_t{116}, uint8_t{122}, uint8_t{200}, uint8_t{255}}) {
        for (const uint16_t bend : {uint16_t{0x2000}, uint16_t{0x3FFF}}) {
            bus_.clear();
            // With a last argument of 0, the returned 0xB0 value has no key-on bit. 0x1E is block
            // 7 with F-number high bits 2, the same value written to 0xB2.
            EXPECT_EQ(fm_write_frequency(2, note, bend, 0), 0x1E);
            EXPECT_EQ(writes(), (std::vector<register_write>{{0xA2, 0xAF}, {0xB2, 0x1E}}))
                << "note " << int(note) << " bend " << bend;
        }
    }
}

TEST_F(notes, every_note_sounds_in_tune)
{
    init_melodic();
    for (int midi = 12; midi <= 107; ++midi) {
        bus_.clear();
        // The note index is the MIDI note minus 12, played unbent at bend_center.
        const uint8_t b0 = fm_write_frequency(0, static_cast<uint8_t>(midi - 12), bend_center, 0);
        const double expected_hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
        // The bottom octave halves its F-numbers and so loses a bit of precision.
        const double tolerance = midi < 24 ? 4.0 : 1.5;
        // The written 0xA0 value and the returned 0xB0 value are turned back into Hz and compared
        // in cents with 440 × 2^((midi - 69) / 12).
        EXPECT_NEAR(cents_between(sounded_hz(writes()[0].value, b0), expected_hz), 0.0, tolerance) << midi;
    }
}

TEST_F(notes, full_bend_moves_by_the_bend_range)
{
    init_melodic();
    // The two frequency register values fm_write_frequency sends.
    auto frequency = [&](uint8_t note, uint16_t bend) {
        bus_.clear();
        fm_write_frequency(0, note, bend, 0);
        return writes();
    };
    for (uint16_t range = 1; range <= 12; ++range) {
        fm_set_bend_range(range);
        for (const uint8_t note : {uint8_t{30}, uint8_t{57}, uint8_t{80}}) {
            // Bend 0 lands exactly on the note `range` semitones down.
            EXPECT_EQ(frequency(note, 0), frequency(static_cast<uint8_t>(note - range), bend_center))
                << "range " << range << " note " << int(note);

            // Up to range 8 the top bend reaches the full range; above, one sixteenth short.
            const std::vector<register_write> up = frequency(note, bend_max);
            // higher is the unbent note range semitones up, the pitch a full upward bend aims at.
            const std::vector<register_write> higher = frequency(static_cast<uint8_t>(note + range), bend_center);
            // The shortfall is one pitch step, 100 / 16 = 6.25 cents, as in the 1103 of the
            // range-12 note case.
            const double expected_cents = range <= 8 ? 0.0 : -100.0 / 16;
            EXPECT_NEAR(cents_between(sounded_hz(up[0].value, up[1].value),
                                      sounded_hz(higher[0].value, higher[1].value)),
                        expected_cents, 1.5)
                << "range " << range << " note " << int(note);
        }
    }
}

struct dead_zone_case {
    uint16_t range;
    uint16_t lowest_unbent, highest_unbent;
};
// One pitch step is 0x200 bend units at range 1 and 0x100 at range 2. Bends within half a step of
// the centre therefore stay unbent: 0x100 or 0x80 either way.
constexpr dead_zone_case dead_zone_cases[] = {{1, 0x1F00, 0x20FF}, {2, 0x1F80, 0x207F}};

TEST_F(notes, small_bends_round_to_the_unbent_pitch)
{
    init_melodic();
    for (const dead_zone_case& c : dead_zone_cases) {
        fm_set_bend_range(c.range);
        fm_write_frequency(0, 57, bend_center, 0);
        // Only the 0xA0 write, second to last, is compared. Just outside each window the F-number
        // changes.
        const register_write unbent = writes()[writes().size() - 2];
        auto a0_for = [&](uint16_t bend) {
            fm_write_frequency(0, 57, bend, 0);
            return writes()[writes().size() - 2];
        };
        EXPECT_EQ(a0_for(c.lowest_unbent), unbent);
        EXPECT_EQ(a0_for(c.highest_unbent), unbent);
        EXPECT_NE(a0_for(static_cast<uint16_t>(c.lowest_unbent - 1)), unbent);
        EXPECT_NE(a0_for(static_cast<uint16_t>(c.highest_unbent + 1)), unbent);
    }
}

TEST_F(notes, note_off_clears_only_the_key_on_bit)
{
    init_melodic();
    fm_note_on(0, 69);
    EXPECT_EQ(voice_note[0], 57);
    EXPECT_EQ(voice_b0[0], 0x32);
    bus_.clear();
    fm_note_off(0);
    // Only 0x20 is cleared from 0x32, leaving the block and F-number bits as 0x12.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xB0, 0x12}}));
    EXPECT_EQ(voice_b0[0], 0x12);
    EXPECT_EQ(voice_keyon[0], 0);
}

TEST_F(notes, a_new_note_on_a_held_voice_keeps_the_key_on)
{
    init_melodic();
    fm_note_on(0, 60);
    bus_.clear();
    fm_note_on(0, 69);
    // The retune writes 0xB0 with 0x20 still set, so the voice is not keyed off between the two
    // notes.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xA0, 0x44}, {0xB0, 0x32}}));
}

TEST_F(notes, bend_retunes_at_once_held_or_released)
{
    init_melodic();
    fm_set_bend_range(12);
    fm_note_on(0, 69);
    bus_.clear();
    fm_set_bend(0, 0);
    // Range 12 with bend 0 drops A4 an octave: the F-number stays 0x244 and the block becomes 3,
    // giving 0x2E with key on.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xA0, 0x44}, {0xB0, 0x2E}}));
    fm_note_off(0);
    bus_.clear();
    fm_set_bend(0, 0x3FFF);
    // Released, the voice still retunes at once, but without the key-on bit: 0x16 is block 5,
    // F-number high bits 2.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xA0, 0x42}, {0xB0, 0x16}}));
    EXPECT_EQ(voice_b0[0], 0x16);
}

TEST_F(notes, bends_above_0x3fff_are_stored_as_0x3fff)
{
    init_melodic();
    // Values above 0x3FFF are clamped, not masked; masking would have turned 0x4000 into 0.
    for (const uint16_t bend : {uint16_t{0x4000}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        fm_set_bend(0, bend);
        EXPECT_EQ(voice_bend[0], 0x3FFF) << bend;
    }
    fm_set_bend(0, 0x3FFF);
    EXPECT_EQ(voice_bend[0], 0x3FFF);
    fm_set_bend(0, 0);
    EXPECT_EQ(voice_bend[0], 0);
}

TEST_F(notes, voices_outside_the_mode_change_nothing)
{
    init_melodic();
    // Voices 9 and up don't exist in melodic mode, so each call writes nothing and leaves
    // rhythm_bits alone.
    for (const uint16_t voice : {uint16_t{9}, uint16_t{10}, uint16_t{11}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        fm_note_on(voice, 60);
        fm_note_off(voice);
        fm_set_bend(voice, 0);
    }
    EXPECT_TRUE(bus_.log.empty());
    EXPECT_EQ(rhythm_bits, 0);

    init_rhythm();
    const uint8_t bits_before = rhythm_bits;
    for (const uint16_t voice : {uint16_t{11}, uint16_t{12}, uint16_t{0xFFFF}}) {
        fm_note_on(voice, 60);
        fm_note_off(voice);
        fm_set_bend(voice, 0);
    }
    // In rhythm mode, voices 7 to 10 ignore bends and keep the centre value. Of the percussion
    // voices only voice 6 is bent, as the last call shows.
    for (const uint16_t voice : {uint16_t{7}, uint16_t{8}, uint16_t{9}, uint16_t{10}})
        fm_set_bend(voice, 0);
    EXPECT_TRUE(bus_.log.empty());
    EXPECT_EQ(rhythm_bits, bits_before);
    EXPECT_EQ(voice_bend[7], 0x2000);
    EXPECT_EQ(voice_bend[8], 0x2000);

    fm_set_bend(6, 0);
    EXPECT_EQ(registers_of(writes()), (std::vector<uint8_t>{0xA6, 0xB6}));
}

TEST_F(notes, tom_tom_tunes_channels_8_and_7_only_when_its_note_changes)
{
    init_rhythm();
    fm_note_on(8, 48);
    EXPECT_EQ(voice_note[8], 36);
    EXPECT_EQ(voice_note[7], 43);
    // Note 48 gives note index 36 on channel 8 and 43 on channel 7. Neither 0xB8 (0x0A) nor 0xB7
    // (0x0E) carries 0x20; the tom-tom keys through bit 0x04, giving 0xBD = 0x24.
    EXPECT_EQ(writes(), (std::vector<register_write>{
                            {0xA8, 0xB2}, {0xB8, 0x0A}, {0xA7, 0x05}, {0xB7, 0x0E}, {0xBD, 0x24}}));
    bus_.clear();
    // The note is unchanged, so channels 8 and 7 are not retuned and only 0xBD is rewritten.
    fm_note_on(8, 48);
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, 0x24}}));
}

TEST_F(notes, bass_drum_tunes_channel_6_without_a_key_on_bit)
{
    init_rhythm();
    fm_note_on(6, 48);
    // The bass drum keys through bit 0x10, giving 0xBD = 0x30 after channel 6 is tuned.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xA6, 0xB2}, {0xB6, 0x0A}, {0xBD, 0x30}}));
}

struct percussion_case {
    uint16_t voice;
    uint8_t key_bit;
};
// Snare (7), cymbal (9) and hi-hat (10) use bits 0x08, 0x02 and 0x01.
constexpr percussion_case unpitched_cases[] = {{7, 0x08}, {9, 0x02}, {10, 0x01}};

TEST_F(notes, unpitched_percussion_only_sets_its_key_bit)
{
    for (const percussion_case& c : unpitched_cases) {
        init_rhythm();
        // No frequency is written for these voices; only 0xBD changes.
        fm_note_on(c.voice, 100);
        EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, uint8_t(0x20 | c.key_bit)}})) << c.voice;
        bus_.clear();
        fm_note_on(c.voice, 10);  // the bit stays set; nothing is retriggered through 0
        EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, uint8_t(0x20 | c.key_bit)}})) << c.voice;
    }
}

TEST_F(notes, percussion_key_bits_accumulate_and_clear_one_by_one)
{
    init_rhythm();
    fm_set_globals(1, 0, 0);
    // Voices 6 to 10 take bits 0x10 down to 0x01, so all five together give 0x1F. With am set,
    // 0xBD is 0x80 | 0x20 | 0x1F = 0xBF.
    for (const uint16_t voice : {6, 7, 8, 9, 10})
        fm_note_on(voice, 60);
    EXPECT_EQ(rhythm_bits, 0x1F);
    EXPECT_EQ(last_value(0xBD), 0xBF);

    bus_.clear();
    const uint8_t b0_before = voice_b0[6];
    // Note off clears only bit 0x10, giving 0xAF, and leaves channel 6's stored 0xB0 value alone.
    // A second note off changes nothing.
    fm_note_off(6);
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, 0xAF}}));
    EXPECT_EQ(rhythm_bits, 0x0F);
    EXPECT_EQ(voice_b0[6], b0_before);
    fm_note_off(6);
    EXPECT_EQ(rhythm_bits, 0x0F);
}

TEST_F(notes, tom_tom_note_kept_for_channel_7_saturates_when_bent_in_melodic_mode)
{
    init_rhythm();
    // Note 127 stores 115 on channel 8 and 115 + 7 = 122 on channel 7. After the switch, voice 7
    // is a melodic voice still holding 122.
    fm_note_on(8, 127);
    EXPECT_EQ(voice_note[7], 122);
    fm_set_rhythm(0);
    fm_set_bend_range(12);
    bus_.clear();
    fm_set_bend(7, 0x3FFF);
    // Index 122 with a full bend at range 12 runs past the top and holds at the highest pitch,
    // unkeyed.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xA7, 0xAF}, {0xB7, 0x1E}}));
}
}
