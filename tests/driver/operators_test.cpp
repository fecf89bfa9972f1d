/*
 * Checks how operator parameters reach the chip. The tests cover loading 13-parameter slot records
 * and timbres, building each register from the stored fields, scaling heard levels by voice
 * volume, and routing a single parameter change to the register it affects. A timbre holds a
 * modulator half, a carrier half and two waveforms. A two-slot voice loads both halves, while a
 * single-slot percussion voice takes only the modulator half. Parameter values keep their low byte
 * in the record and are cut to their field when a register is built, while the waveform is cut to
 * two bits as it is stored. Calls naming a voice or slot outside the current layout write nothing
 * and change no record.
 */
#include <array>
#include <cstring>
#include <numeric>

#include "driver_fixture.h"

namespace {
using operators = driver_test;
using timbre = std::array<uint16_t, timbre_length>;

// A timbre with distinct recognisable values: modulator parameters 1..13,
// carrier parameters 0x21..0x2D, waveforms 2 and 3 (carried as 6 and 7).
timbre numbered_timbre()
{
    timbre t{};
    std::iota(t.begin(), t.begin() + 13, uint16_t{1});
    std::iota(t.begin() + 13, t.begin() + 26, uint16_t{0x21});
    t[26] = 6;
    t[27] = 7;
    return t;
}

// A timbre whose registers are easy to read: everything 0 but what the test sets.
timbre quiet_timbre(uint16_t modulator_fm, uint8_t modulator_level = 0, uint8_t carrier_level = 0)
{
    timbre t{};
    // Only the modulator fm flag and the two output levels are set. The fm flag decides whether a
    // melodic voice's modulator follows volume.
    t[param_fm] = modulator_fm;
    t[param_output_level] = modulator_level;
    t[timbre_carrier_start + param_output_level] = carrier_level;
    return t;
}

TEST_F(operators, init_leaves_the_default_sounds_in_slots_0_and_3)
{
    fm_init();
    // Slot 0 is channel 0's modulator at offset 0 and slot 3 its carrier at offset 3. Only the
    // modulator has an entry for 0xC0.
    const std::pair<uint8_t, int> expected[] = {
        {0x20, 0x01}, {0x40, 0x4F}, {0x60, 0xF1}, {0x80, 0x53}, {0xC0, 0x06}, {0xE0, 0x00},
        {0x23, 0x11}, {0x43, 0x00}, {0x63, 0xF2}, {0x83, 0x74}, {0xE3, 0x00},
    };
    for (const auto& [reg, value] : expected)
        EXPECT_EQ(last_value(reg), value) << std::hex << "register " << int(reg);
}

struct load_order_case {
    uint8_t slot;
    std::vector<uint8_t> registers;
};

TEST_F(operators, slot_load_writes_the_globals_then_each_register_once)
{
    // Every load first rewrites 0xBD and 0x08, then writes each register once. Modulator slots 0,
    // 7 and 14 also write their channel's 0xC0 + channel register; carrier slots 3 and 17 don't.
    // Slot 7 sits at offset 9 on channel 4, and slot 14 at offset 0x12 on channel 8.
    const load_order_case cases[] = {
        {0, {0xBD, 0x08, 0x40, 0xC0, 0x60, 0x80, 0x20, 0xE0}},
        {3, {0xBD, 0x08, 0x43, 0x63, 0x83, 0x23, 0xE3}},
        {7, {0xBD, 0x08, 0x49, 0xC4, 0x69, 0x89, 0x29, 0xE9}},
        {14, {0xBD, 0x08, 0x52, 0xC8, 0x72, 0x92, 0x32, 0xF2}},
        {17, {0xBD, 0x08, 0x55, 0x75, 0x95, 0x35, 0xF5}},
    };
    init_melodic();
    const uint16_t params[13] = {};
    for (const load_order_case& c : cases) {
        bus_.clear();
        fm_load_slot(c.slot, params, 0);
        EXPECT_EQ(registers_of(writes()), c.registers) << "slot " << int(c.slot);
    }
}

TEST_F(operators, slot_load_keeps_low_bytes_and_cuts_the_waveform_to_two_bits)
{
    init_melodic();
    uint16_t params[13];
    for (uint16_t i = 0; i < 13; ++i)
        params[i] = static_cast<uint16_t>(0x1F0 + i);
    // Each 0x1F0 + i keeps only its low byte, 0xF0 + i, while the waveform argument 0x107 is cut
    // to its two low bits, 3.
    fm_load_slot(5, params, 0x107);
    for (uint8_t i = 0; i < 13; ++i)
        EXPECT_EQ(slot_params[5][i], 0xF0 + i);
    EXPECT_EQ(slot_params[5][param_waveform], 3);
}

struct volume_case {
    uint8_t output_level;
    uint16_t volume;
    uint8_t expected_level;
};
// The cases fit level = 63 - (((63 - L) × V + 64) >> 7), with L cut to 6 bits and V clamped to
// 127. For example, L 10 and V 100 give 63 - (5364 >> 7) = 63 - 41 = 22. L 0x7F acts as 63 and V
// 200 as 127.
constexpr volume_case volume_cases[] = {
    {0, 127, 0}, {0, 64, 31}, {10, 100, 22}, {0, 32, 47}, {0, 126, 1}, {5, 0, 63},
    {0, 1, 63}, {63, 127, 63}, {40, 127, 40}, {0x7F, 127, 63}, {0, 200, 0}, {0, 0xFFFF, 0},
};

TEST_F(operators, volume_scales_the_carrier_level)
{
    init_melodic();
    for (const volume_case& c : volume_cases) {
        const timbre t = quiet_timbre(1, 0, c.output_level);
        fm_set_timbre(0, t.data());
        bus_.clear();
        // Both level registers are rewritten in slot order; only 0x43 carries the scaled value.
        fm_set_volume(0, c.volume);
        // The modulator of an FM voice is rewritten unscaled.
        EXPECT_EQ(writes(), (std::vector<register_write>{{0x40, 0x00}, {0x43, c.expected_level}}))
            << "output level " << int(c.output_level) << " volume " << c.volume;
    }
}

TEST_F(operators, volume_keeps_the_key_scale_bits)
{
    init_melodic();
    timbre t = quiet_timbre(1);
    t[timbre_carrier_start + param_ksl] = 2;
    fm_set_timbre(0, t.data());
    bus_.clear();
    fm_set_volume(0, 64);
    // KSL 2 fills the top two bits as 0x80, above the scaled level 31 (0x1F), giving 0x9F.
    EXPECT_EQ(last_value(0x43), 0x9F);
}

TEST_F(operators, volume_is_stored_clamped_to_127)
{
    init_melodic();
    // Values above 127 are clamped, not masked, so 0x8000 stores 127.
    for (const auto& [volume, stored] : {std::pair<uint16_t, uint8_t>{200, 127}, {128, 127}, {0x8000, 127},
                                         {127, 127}, {0, 0}, {64, 64}}) {
        fm_set_volume(4, volume);
        EXPECT_EQ(voice_volume[4], stored) << "volume " << volume;
    }
}

struct follows_case {
    uint8_t rhythm;
    uint16_t voice;
    uint16_t modulator_fm;
    uint8_t level_register;  // the voice's first slot's level register
    bool follows_volume;
};
// Volume 0 drives every followed level to 63, so a 0 in the level register marks an operator left
// unscaled.
constexpr follows_case follows_cases[] = {
    {0, 0, 1, 0x40, false},   // melodic FM voice: its modulator is not heard
    {0, 0, 0, 0x40, true},    // additive voice: both operators are heard
    {0, 0, 5, 0x40, false},   // any nonzero fm counts as set
    {1, 6, 1, 0x50, false},   // bass drum modulator with fm set
    {1, 6, 0, 0x50, true},
    {1, 8, 1, 0x52, true},    // tom-tom, whatever its fm
    {1, 10, 1, 0x51, true},   // hi-hat, whatever its fm
    {1, 7, 1, 0x54, true},    // snare drum sits in a carrier slot
    {1, 9, 1, 0x55, true},    // cymbal likewise
};

TEST_F(operators, volume_follows_only_the_operators_that_are_heard)
{
    for (const follows_case& c : follows_cases) {
        c.rhythm ? init_rhythm() : init_melodic();
        const timbre t = quiet_timbre(c.modulator_fm);
        fm_set_timbre(c.voice, t.data());
        bus_.clear();
        fm_set_volume(c.voice, 0);
        EXPECT_EQ(last_value(c.level_register), c.follows_volume ? 63 : 0)
            << "rhythm " << int(c.rhythm) << " voice " << c.voice << " fm " << c.modulator_fm;
    }
}

TEST_F(operators, hi_hat_and_cymbal_volumes_exist_only_in_rhythm_mode)
{
    init_melodic();
    // Voices 9 and 10 are outside melodic mode, so nothing is written and the stored volumes stay
    // 127.
    fm_set_volume(9, 0);
    fm_set_volume(10, 0);
    EXPECT_TRUE(bus_.log.empty());
    EXPECT_EQ(voice_volume[9], 127);
    EXPECT_EQ(voice_volume[10], 127);

    init_rhythm();
    fm_set_volume(9, 0);
    fm_set_volume(10, 0);
    // Voice 9 writes slot 17's 0x55 and voice 10 writes slot 13's 0x51, each set to 63 by volume
    // 0.
    EXPECT_EQ(writes(), (std::vector<register_write>{{0x55, 0x3F}, {0x51, 0x3F}}));
}

TEST_F(operators, voices_beyond_the_mode_are_ignored)
{
    const timbre t = numbered_timbre();
    for (const uint8_t rhythm : {0, 1}) {
        rhythm ? init_rhythm() : init_melodic();
        const uint16_t first_bad = rhythm ? 11 : 9;
        for (const uint16_t voice : {first_bad, uint16_t(first_bad + 1), uint16_t{0x8000}, uint16_t{0xFFFF}}) {
            fm_set_timbre(voice, t.data());
            fm_set_volume(voice, 0);
        }
        EXPECT_TRUE(bus_.log.empty()) << "rhythm " << int(rhythm);
    }
}

TEST_F(operators, percussion_voice_takes_the_modulator_half_of_a_timbre)
{
    const timbre t = numbered_timbre();
    init_rhythm();
    fm_set_timbre(7, t.data());
    // Snare voice 7 fills slot 16, a carrier slot, so no 0xC register is written.
    EXPECT_EQ(registers_of(writes()), (std::vector<uint8_t>{0xBD, 0x08, 0x54, 0x74, 0x94, 0x34, 0xF4}));
    for (uint8_t i = 0; i < 13; ++i)
        EXPECT_EQ(slot_params[16][i], t[i]) << "parameter " << int(i);
    EXPECT_EQ(slot_params[16][param_waveform], 2);

    bus_.clear();
    fm_set_timbre(10, t.data());
    // The hi-hat's modulator slot sets channel 7's connection: feedback 3, fm 13.
    EXPECT_EQ(registers_of(writes()), (std::vector<uint8_t>{0xBD, 0x08, 0x51, 0xC7, 0x71, 0x91, 0x31, 0xF1}));
    // 0x06 is feedback 3 shifted left by one, with bit 0 clear because fm is nonzero.
    EXPECT_EQ(last_value(0xC7), 0x06);
}

TEST_F(operators, melodic_voice_7_loads_both_of_its_slots)
{
    const timbre t = numbered_timbre();
    init_melodic();
    fm_set_timbre(7, t.data());
    // Modulator slot 13 is loaded first, with its 0xC7 write, then carrier slot 16; each load
    // restates 0xBD and 0x08.
    EXPECT_EQ(registers_of(writes()), (std::vector<uint8_t>{0xBD, 0x08, 0x51, 0xC7, 0x71, 0x91, 0x31, 0xF1,
                                                            0xBD, 0x08, 0x54, 0x74, 0x94, 0x34, 0xF4}));
    for (uint8_t i = 0; i < 13; ++i) {
        EXPECT_EQ(slot_params[13][i], t[i]);
        EXPECT_EQ(slot_params[16][i], t[13 + i]);
    }
    EXPECT_EQ(slot_params[13][param_waveform], 2);
    EXPECT_EQ(slot_params[16][param_waveform], 3);
}

TEST_F(operators, waveform_reaches_the_chip_only_while_selection_is_enabled)
{
    init_melodic();
    timbre t{};
    // 5 is stored as 5 & 3 = 1.
    t[timbre_modulator_waveform] = 5;
    fm_set_timbre(0, t.data());
    EXPECT_EQ(slot_params[0][param_waveform], 1);
    EXPECT_EQ(last_value(0xE0), 1);

    fm_set_wave_select(0);
    bus_.clear();
    fm_set_timbre(0, t.data());
    // With selection off, the register is written as 0 while the record still keeps 1.
    EXPECT_EQ(last_value(0xE0), 0);
    EXPECT_EQ(slot_params[0][param_waveform], 1);
}

struct field_case {
    const char* what;
    uint8_t index;
    uint8_t value;
    uint8_t reg;  // slot 0's register
    uint8_t expected;
};
// Each field is masked or shifted as it is placed. Attack 0x1F << 4 leaves 0xF0 in the byte,
// feedback 9 << 1 gives 0x12 and ksl 5 << 6 leaves 0x40. Any nonzero flag sets its single bit.
const field_case field_cases[] = {
    {"multiple masked", param_multiple, 0x13, 0x20, 0x03},
    {"attack shifted unmasked", param_attack, 0x1F, 0x60, 0xF0},
    {"decay masked", param_decay, 0x1F, 0x60, 0x0F},
    {"sustain level shifted unmasked", param_sustain_level, 0x1F, 0x80, 0xF0},
    {"release masked", param_release, 0x1F, 0x80, 0x0F},
    {"ksl shifted unmasked", param_ksl, 5, 0x40, 0x40},
    {"output level masked", param_output_level, 0x7F, 0x40, 0x3F},
    {"feedback past its field", param_feedback, 9, 0xC0, 0x12},
    {"tremolo 2 is set", param_tremolo, 2, 0x20, 0x80},
    {"vibrato 5 is set", param_vibrato, 5, 0x20, 0x40},
    {"sustaining 255 is set", param_sustaining, 255, 0x20, 0x20},
    {"rate scaling 2 is set", param_rate_scaling, 2, 0x20, 0x10},
    {"fm 255 is set", param_fm, 255, 0xC0, 0x00},
    {"fm 0 is additive", param_fm, 0, 0xC0, 0x01},
    {"waveform stored unmasked, sent masked", param_waveform, 7, 0xE0, 0x03},
};

TEST_F(operators, values_beyond_their_fields_are_cut_where_the_register_is_composed)
{
    for (const field_case& c : field_cases) {
        init_melodic();
        // fm is set at index 12, so the 0xC0 value has bit 0 clear unless the case under test
        // changes fm.
        const uint16_t record[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // fm set
        fm_load_slot(0, record, 0);
        bus_.clear();
        fm_set_operator_param(0, c.index, c.value);
        EXPECT_EQ(writes(), (std::vector<register_write>{{c.reg, c.expected}})) << c.what;
        EXPECT_EQ(slot_params[0][c.index], c.value) << c.what;
    }
}

struct param_route_case {
    uint16_t index;
    std::vector<uint8_t> registers;  // written for slot 7 (offset 9, channel 4)
};

TEST_F(operators, each_parameter_index_rewrites_its_own_register)
{
    // Five indexes share 0x29, and two each share 0x49, 0x69, 0x89 and 0xC4. Index 13 goes to
    // 0xE9, 14, 15 and 17 rewrite 0xBD, 16 rewrites 0x08, and 18 and up write nothing.
    const param_route_case cases[] = {
        {0, {0x49}},  {1, {0x29}},  {2, {0xC4}},  {3, {0x69}},  {4, {0x89}},  {5, {0x29}},
        {6, {0x69}},  {7, {0x89}},  {8, {0x49}},  {9, {0x29}},  {10, {0x29}}, {11, {0x29}},
        {12, {0xC4}}, {13, {0xE9}}, {14, {0xBD}}, {15, {0xBD}}, {16, {0x08}}, {17, {0xBD}},
        {18, {}},     {255, {}},    {0xFFFF, {}},
    };
    init_melodic();
    for (const param_route_case& c : cases) {
        bus_.clear();
        fm_set_operator_param(7, c.index, 1);
        EXPECT_EQ(registers_of(writes()), c.registers) << "index " << c.index;
    }
}

TEST_F(operators, connection_belongs_to_the_modulator_slot)
{
    init_melodic();
    // Slot 3 is a carrier: its fm and feedback are kept in its record, but no 0xC register is
    // written for it.
    fm_set_operator_param(3, param_fm, 0);
    fm_set_operator_param(3, param_feedback, 7);
    EXPECT_TRUE(bus_.log.empty());
    EXPECT_EQ(slot_params[3][param_feedback], 7);  // stored though it never reaches the chip

    // The 0xC0 value is built from slot 0's own record, so slot 3's feedback 7 does not appear in
    // it.
    fm_set_operator_param(0, param_fm, 0);
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xC0, 0x07}}));  // feedback 3, additive
}

TEST_F(operators, global_indexes_ignore_their_value)
{
    init_melodic();
    fm_set_globals(1, 0, 1);
    uint8_t records_before[slot_count][slot_record_length];
    std::memcpy(records_before, slot_params, sizeof records_before);
    bus_.clear();
    // Indexes 14, 15 and 17 rewrite 0xBD and 16 rewrites 0x08 from the stored flags: am gives 0x80
    // and split 0x40. The values passed change neither the flags nor any record.
    fm_set_operator_param(2, 14, 0);
    fm_set_operator_param(2, 15, 0xFF);
    fm_set_operator_param(2, 16, 0);
    fm_set_operator_param(2, 17, 0xFF);
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, 0x80}, {0xBD, 0x80}, {0x08, 0x40}, {0xBD, 0x80}}));
    EXPECT_EQ(std::memcmp(records_before, slot_params, sizeof records_before), 0);
    EXPECT_EQ(am_depth, 1);
    EXPECT_EQ(note_select, 1);
}

TEST_F(operators, slots_past_17_are_ignored)
{
    init_melodic();
    uint8_t records_before[slot_count][slot_record_length];
    std::memcpy(records_before, slot_params, sizeof records_before);
    const uint16_t params[13] = {};
    // Slot numbers 18 and up, 0xFFFF included, are ignored by all three slot calls.
    for (const uint16_t slot : {uint16_t{18}, uint16_t{255}, uint16_t{0xFFFF}}) {
        for (uint16_t index = 0; index < 14; ++index)
            fm_set_operator_param(slot, index, 1);
        fm_load_slot(slot, params, 0);
        fm_update_slot(slot);
    }
    EXPECT_TRUE(bus_.log.empty());
    EXPECT_EQ(std::memcmp(records_before, slot_params, sizeof records_before), 0);
}

TEST_F(operators, default_sounds_take_135_writes_melodic_and_180_rhythm)
{
    init_melodic();
    fm_load_default_operators();
    EXPECT_EQ(writes().size(), 135u);

    // rhythm_mode is set directly rather than through fm_set_rhythm, so only the operator load is
    // counted: 45 writes more than melodic.
    rhythm_mode = 1;
    bus_.clear();
    fm_load_default_operators();
    EXPECT_EQ(writes().size(), 180u);
    // The six percussion sounds fill slots 12 to 17, with the bass drum taking both 12 and 15.
    const std::pair<uint8_t, const uint8_t*> percussion[] = {
        {12, bass_drum_modulator}, {15, bass_drum_carrier}, {16, snare_drum_operator},
        {14, tom_tom_operator},    {17, cymbal_operator},   {13, hi_hat_operator},
    };
    for (const auto& [slot, sound] : percussion)
        EXPECT_EQ(std::memcmp(slot_params[slot], sound, 13), 0) << "slot " << int(slot);
}
}
