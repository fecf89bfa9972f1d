/*
 * Checks the driver's shared layout tables and its global-setting calls. The first test confirms
 * that the voice-to-slot and slot-to-voice tables agree with each other in both layouts. The rest
 * check that the bend range is clamped when stored, and that the global calls write registers
 * 0xBD, 0x08 and 0x01 with values built from the stored flags. Fixture tests compare the recorded
 * writes exactly and clear the log between cases.
 */
#include "driver_fixture.h"

namespace {
using globals = driver_test;

TEST(driver_tables, voice_slots_and_slot_voice_agree_in_both_layouts)
{
    for (uint8_t layout : {melodic_layout, rhythm_layout}) {
        const uint8_t voices = layout == rhythm_layout ? rhythm_voice_count : melodic_voice_count;
        int slots_used = 0;
        for (uint8_t voice = 0; voice < voices; ++voice) {
            // A voice's first slot must map back to it through slot_voice. A second slot, when
            // present, must also map back, and the pair must be a modulator followed by a carrier.
            const uint8_t first = voice_slots[layout][voice][0];
            const uint8_t second = voice_slots[layout][voice][1];
            ASSERT_LT(first, slot_count);
            EXPECT_EQ(slot_voice[layout][first], voice) << "layout " << int(layout) << " voice " << int(voice);
            ++slots_used;
            if (second != no_slot) {
                ASSERT_LT(second, slot_count);
                EXPECT_EQ(slot_voice[layout][second], voice);
                EXPECT_EQ(slot_is_carrier[first], 0);
                EXPECT_EQ(slot_is_carrier[second], 1);
                ++slots_used;
            }
        }
        // Each slot named counts once, so a layout that leaves a slot without a voice falls short
        // of slot_count here.
        EXPECT_EQ(slots_used, slot_count);
    }
}

struct bend_range_case {
    uint16_t range;
    uint16_t stored;
};
// Out-of-range values are clamped rather than wrapped: 0 rises to 1, and 13 or anything up to
// 0xFFFF falls to 12.
constexpr bend_range_case bend_range_cases[] = {
    {0, 1}, {1, 1}, {2, 2}, {12, 12}, {13, 12}, {0x8000, 12}, {0xFFFF, 12},
};

TEST_F(globals, bend_range_is_clamped_to_one_to_twelve_without_writing)
{
    for (const bend_range_case& c : bend_range_cases) {
        fm_set_bend_range(c.range);
        EXPECT_EQ(bend_range, c.stored) << "range " << c.range;
    }
    // Storing the range on its own touches no register.
    EXPECT_TRUE(bus_.log.empty());
}

struct globals_case {
    uint8_t rhythm;
    uint16_t am, vib, split;
    uint8_t expected_bd, expected_08;
};
// Each nonzero argument sets one bit whatever its size. am gives 0x80 and vib 0x40 in 0xBD, rhythm
// mode adds 0x20, and split gives 0x40 in 0x08. For example, am 2 alone yields 0xBD = 0x80.
constexpr globals_case globals_cases[] = {
    {1, 1, 1, 1, 0xE0, 0x40},
    {0, 1, 1, 1, 0xC0, 0x40},
    {0, 0, 0, 0, 0x00, 0x00},
    {0, 2, 0, 0, 0x80, 0x00},
    {0, 0, 255, 0, 0x40, 0x00},
    {0, 0, 0, 7, 0x00, 0x40},
    {0, 0x100, 0x100, 0x100, 0x00, 0x00},  // only the low bytes are kept
};

TEST_F(globals, set_globals_writes_0xbd_then_0x08)
{
    for (const globals_case& c : globals_cases) {
        bus_.clear();
        rhythm_mode = c.rhythm;
        // rhythm_bits is zeroed so no percussion key bits leak into the expected 0xBD value.
        rhythm_bits = 0;
        fm_set_globals(c.am, c.vib, c.split);
        EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, c.expected_bd}, {0x08, c.expected_08}}))
            << "am " << c.am << " vib " << c.vib << " split " << c.split;
        // The stored depths and split keep only the low byte of each argument, so 0x100 stores 0.
        EXPECT_EQ(am_depth, static_cast<uint8_t>(c.am));
        EXPECT_EQ(vib_depth, static_cast<uint8_t>(c.vib));
        EXPECT_EQ(note_select, static_cast<uint8_t>(c.split));
    }
}

TEST_F(globals, rhythm_register_carries_the_percussion_key_bits)
{
    rhythm_mode = 1;
    rhythm_bits = 0x11;
    fm_update_rhythm_reg();
    // The key bits are ORed under the rhythm-enable bit: 0x20 | 0x11 = 0x31.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, 0x31}}));
}

TEST_F(globals, wave_select_clears_every_waveform_register_then_sets_0x01)
{
    // Unlike fm_set_globals, the whole 16-bit state counts here, so 0x100 enables selection.
    for (const uint16_t state : {uint16_t{0}, uint16_t{1}, uint16_t{0x100}}) {
        bus_.clear();
        fm_set_wave_select(state);
        std::vector<register_write> expected;
        // All waveform registers, addressed through slot_offset, are zeroed before 0x01 is
        // written. wave_select keeps the value sent to 0x01.
        for (uint8_t slot = 0; slot < slot_count; ++slot)
            expected.push_back({static_cast<uint8_t>(0xE0 + slot_offset[slot]), 0});
        const uint8_t enable = state ? 0x20 : 0;
        expected.push_back({0x01, enable});
        EXPECT_EQ(writes(), expected) << "state " << state;
        EXPECT_EQ(wave_select, enable);
    }
}
}
