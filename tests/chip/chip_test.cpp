// The chip model's crisp rules: bus front and timers, envelope counter steps,
// key-on and phase, rhythm keys, DAC format.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "chip/opl2.h"

namespace {

constexpr uint8_t status_idle = 0x06;  // bits 1 and 2 undriven, pulled up
constexpr uint8_t status_irq = 0x80;
constexpr uint8_t status_timer1 = 0x40;
constexpr uint8_t status_timer2 = 0x20;

struct chip_fixture : ::testing::Test {
    std::unique_ptr<opl2_chip> chip = std::make_unique<opl2_chip>();
    void SetUp() override { opl2_reset(*chip); }
    void run(size_t samples) { opl2_generate(*chip, nullptr, samples); }
    std::vector<int16_t> render(size_t samples)
    {
        std::vector<int16_t> out(samples);
        opl2_generate(*chip, out.data(), samples);
        return out;
    }
    // Samples until the status shows `bit`, or `limit` when it never does.
    size_t samples_until(uint8_t bit, size_t limit)
    {
        for (size_t n = 0; n < limit; ++n) {
            if (opl2_read_status(*chip) & bit)
                return n;
            run(1);
        }
        return limit;
    }
    // One sine voice on channel 0: carrier at full level, instant attack.
    void sine_voice(uint8_t fnum_low, uint8_t key_block)
    {
        opl2_write(*chip, 0x23, 0x21);
        opl2_write(*chip, 0x43, 0x00);
        opl2_write(*chip, 0x63, 0xF0);
        opl2_write(*chip, 0x83, 0x05);
        opl2_write(*chip, 0x40, 0x3F);
        run(1);  // operator registers reach their slot a sample after the write
        opl2_write(*chip, 0xA0, fnum_low);
        opl2_write(*chip, 0xB0, key_block);
    }
};

using chip_timers = chip_fixture;

TEST_F(chip_timers, idle_chip_reads_pulled_up_bits_only)
{
    EXPECT_EQ(opl2_read_status(*chip), status_idle);
    run(10000);
    EXPECT_EQ(opl2_read_status(*chip), status_idle);
}

// Period in samples: timer 1 counts every 4 samples, timer 2 every 16; the
// first period after a start is shorter by the LFO counter's phase.
struct timer_case {
    uint8_t preset_reg;
    uint8_t preset;
    uint8_t start;
    uint8_t flag;
    size_t samples_per_count;
};
constexpr timer_case timer_cases[] = {
    {0x02, 0xFF, 0x01, status_timer1, 4},
    {0x02, 0xF0, 0x01, status_timer1, 4},
    {0x02, 0x00, 0x01, status_timer1, 4},
    {0x03, 0xFF, 0x02, status_timer2, 16},
    {0x03, 0xC0, 0x02, status_timer2, 16},
};

TEST_F(chip_timers, flag_rises_after_the_preset_period_and_repeats)
{
    for (const timer_case& c : timer_cases) {
        SCOPED_TRACE(testing::Message() << "preset reg " << int(c.preset_reg) << " value " << int(c.preset));
        opl2_reset(*chip);
        opl2_write(*chip, c.preset_reg, c.preset);
        opl2_write(*chip, 0x04, c.start);
        const size_t period = (256u - c.preset) * c.samples_per_count;
        const size_t first = samples_until(c.flag, 2 * period + 64);
        EXPECT_LE(first, period + c.samples_per_count + 1);
        EXPECT_GE(first + c.samples_per_count, period);
        EXPECT_EQ(opl2_read_status(*chip), status_idle | status_irq | c.flag);
        // Clear the flag: the counter reloaded itself and the next period is exact.
        opl2_write(*chip, 0x04, 0x80);
        EXPECT_EQ(opl2_read_status(*chip), status_idle);
        EXPECT_EQ(samples_until(c.flag, 2 * period + 64), period);
    }
}

TEST_F(chip_timers, irq_reset_leaves_the_timers_running)
{
    opl2_write(*chip, 0x02, 0xFF);
    opl2_write(*chip, 0x04, 0x01);
    ASSERT_LT(samples_until(status_timer1, 100), 100u);
    opl2_write(*chip, 0x04, 0x80);
    EXPECT_EQ(opl2_read_status(*chip), status_idle);
    EXPECT_EQ(samples_until(status_timer1, 100), 4u);
}

TEST_F(chip_timers, mask_holds_the_flag_at_zero_and_clears_a_pending_one)
{
    opl2_write(*chip, 0x02, 0xFF);
    opl2_write(*chip, 0x04, 0x01);
    ASSERT_LT(samples_until(status_timer1, 100), 100u);
    opl2_write(*chip, 0x04, 0x41);  // mask timer 1, keep it running
    EXPECT_EQ(opl2_read_status(*chip), status_idle);
    run(100);
    EXPECT_EQ(opl2_read_status(*chip), status_idle);
}

TEST_F(chip_timers, stopped_timer_never_overflows)
{
    opl2_write(*chip, 0x02, 0xFF);
    opl2_write(*chip, 0x03, 0xFF);
    opl2_write(*chip, 0x04, 0x00);
    run(5000);
    EXPECT_EQ(opl2_read_status(*chip), status_idle);
}

TEST_F(chip_timers, both_timers_raise_both_flags)
{
    opl2_write(*chip, 0x02, 0xFF);
    opl2_write(*chip, 0x03, 0xFF);
    opl2_write(*chip, 0x04, 0x03);
    run(40);
    EXPECT_EQ(opl2_read_status(*chip), status_idle | status_irq | status_timer1 | status_timer2);
}

// The usual card probe: reset timers and IRQ, read 0; start timer 1 at 0xFF,
// wait 80 us, read the timer-1 flag with IRQ.
TEST_F(chip_timers, card_probe_sequence)
{
    opl2_write(*chip, 0x04, 0x60);
    opl2_write(*chip, 0x04, 0x80);
    EXPECT_EQ(opl2_read_status(*chip) & 0xE0, 0x00);
    opl2_write(*chip, 0x02, 0xFF);
    opl2_write(*chip, 0x04, 0x21);
    run(8);  // about 160 us
    EXPECT_EQ(opl2_read_status(*chip) & 0xE0, 0xC0);
    opl2_write(*chip, 0x04, 0x60);
    opl2_write(*chip, 0x04, 0x80);
}

TEST_F(chip_timers, address_port_latches_the_register_for_data_writes)
{
    opl2_write_address(*chip, 0x02);
    opl2_write_data(*chip, 0xFF);
    opl2_write_address(*chip, 0x04);
    opl2_write_data(*chip, 0x01);
    EXPECT_LT(samples_until(status_timer1, 100), 100u);
}

using chip_envelope = chip_fixture;

// The envelope counter decides which samples step: a release at effective
// rate R from level 0 reaches the mute threshold after the table's time.
struct release_case {
    uint8_t release_rate;  // RR with key code 0 (block 0, KSR off)
    size_t min_samples, max_samples;
};
constexpr release_case release_cases[] = {
    // rate 4*RR; times of the chip: rate 48 about 20.4 ms, rate 56 about 5.2 ms, 60+ 2.7 ms.
    {12, 990, 1040},
    {14, 250, 265},
    {15, 125, 140},
    {8, 16000, 16300},  // rate 32: 324 ms
};

TEST_F(chip_envelope, release_reaches_silence_in_the_rate_time)
{
    for (const release_case& c : release_cases) {
        SCOPED_TRACE(testing::Message() << "RR " << int(c.release_rate));
        opl2_reset(*chip);
        opl2_write(*chip, 0x23, 0x20);  // sustaining: the level holds at 0 until key-off
        opl2_write(*chip, 0x63, 0xF0);
        opl2_write(*chip, 0x83, c.release_rate);
        run(1);
        opl2_write(*chip, 0xA0, 0x00);
        opl2_write(*chip, 0xB0, 0x20);
        run(4);
        ASSERT_EQ(chip->slots[3].level, 0);
        opl2_write(*chip, 0xB0, 0x00);
        size_t n = 0;
        while (chip->slots[3].level < 504 && n < 100000) {
            run(1);
            ++n;
        }
        EXPECT_GE(n, c.min_samples);
        EXPECT_LE(n, c.max_samples);
    }
}

// The 18-bit envelope counter advances every second sample; its carry out
// comes back into bit 0 a step later, so after the wrap it reads 0, then 2.
TEST_F(chip_envelope, counter_wraps_with_end_around_carry)
{
    constexpr uint32_t after_wrap[] = {0x3FFFF, 0x00000, 0x00002, 0x00003, 0x00004};
    run(1);  // the first sample after power-on begins at slot 0 and ends no cycle
    run(2 * 0x3FFFE);
    uint32_t previous = 0x3FFFE;
    ASSERT_EQ(chip->envelope_counter, previous);
    for (uint32_t counter : after_wrap) {
        run(1);  // the even sample ends: no change
        EXPECT_EQ(chip->envelope_counter, previous);
        run(1);  // the odd sample ends: the counter advances
        EXPECT_EQ(chip->envelope_counter, counter);
        previous = counter;
    }
}

TEST_F(chip_envelope, decay_stops_at_sustain_level_only_by_equality)
{
    opl2_write(*chip, 0x23, 0x20);  // sustaining
    opl2_write(*chip, 0x63, 0xFC);  // fast decay
    opl2_write(*chip, 0x83, 0x40);  // SL 4: level 64
    run(1);
    opl2_write(*chip, 0xB0, 0x20);
    run(3000);
    EXPECT_EQ(chip->slots[3].state, opl2_sustain);
    EXPECT_EQ(chip->slots[3].level >> 4, 4);

    // Lowering SL below a level the decay has already passed: it never
    // matches, so the decay runs on to silence while the key stays on.
    opl2_write(*chip, 0xB0, 0x00);
    run(3000);
    opl2_write(*chip, 0x83, 0xF0);  // SL 15: level 496
    run(1);
    opl2_write(*chip, 0xB0, 0x20);
    while (chip->slots[3].level < 100)
        run(1);
    opl2_write(*chip, 0x83, 0x40);
    run(5000);
    EXPECT_EQ(chip->slots[3].state, opl2_decay);
    EXPECT_EQ(chip->slots[3].level, 511);
}

TEST_F(chip_envelope, instant_attack_only_on_the_key_on_sample)
{
    // AR 15 written in the same sample as the key-on reaches the slot a sample
    // late: the attack starts at rate 0 and then freezes at rate 60+.
    opl2_write(*chip, 0x63, 0xF0);
    opl2_write(*chip, 0xB0, 0x20);
    run(100);
    EXPECT_EQ(chip->slots[3].state, opl2_attack);
    EXPECT_EQ(chip->slots[3].level, 511);
    opl2_write(*chip, 0xB0, 0x00);
    run(2);
    opl2_write(*chip, 0xB0, 0x20);
    run(1);
    EXPECT_EQ(chip->slots[3].level, 0);
}

TEST_F(chip_envelope, attack_rate_zero_holds_the_operator_unmuted_at_silence)
{
    opl2_write(*chip, 0x63, 0x00);
    opl2_write(*chip, 0xB0, 0x20);
    run(1000);
    EXPECT_EQ(chip->slots[3].state, opl2_attack);
    EXPECT_EQ(chip->slots[3].level, 511);
}

struct chip_phase : chip_fixture {
    // The phase accumulator (19 bits) of channel 0's carrier, and how far one sample moves it.
    uint32_t carrier_phase() const { return chip->slots[3].phase >> 13; }
    uint32_t phase_step()
    {
        const uint32_t before = carrier_phase();
        run(1);
        return (carrier_phase() - before) & 0x7FFFF;
    }
};

TEST_F(chip_phase, key_on_resets_the_phase_and_retrigger_needs_a_key_off)
{
    sine_voice(0x44, 0x32);
    run(1000);
    const uint32_t increment = phase_step();
    ASSERT_EQ(increment, 4640u);
    // Key on again while on: no reset.
    opl2_write(*chip, 0xB0, 0x32);
    EXPECT_EQ(phase_step(), increment);
    // Off then on: the key-on sample restarts from 0 + increment.
    opl2_write(*chip, 0xB0, 0x12);
    run(1);
    opl2_write(*chip, 0xB0, 0x32);
    run(1);
    EXPECT_EQ(carrier_phase(), increment);
}

// Increment = ((F << block) >> 1) * 2*multiple >> 1, the two shifts truncating.
struct increment_case {
    uint16_t fnum;
    uint8_t block, mult;
    uint32_t increment;
};
constexpr increment_case increment_cases[] = {
    {580, 4, 1, 4640}, {1, 0, 1, 0}, {3, 0, 0, 0}, {1023, 7, 15, 1023 * 64 * 15},
    {580, 4, 11, 46400}, {580, 4, 13, 55680}, {581, 0, 0, 145},
};

TEST_F(chip_phase, increment_follows_fnum_block_and_multiple)
{
    for (const increment_case& c : increment_cases) {
        SCOPED_TRACE(testing::Message() << c.fnum << " block " << int(c.block) << " mult " << int(c.mult));
        opl2_write(*chip, 0x23, c.mult);
        opl2_write(*chip, 0xA0, c.fnum & 0xFF);
        opl2_write(*chip, 0xB0, static_cast<uint8_t>((c.block << 2) | (c.fnum >> 8)));
        run(1);
        EXPECT_EQ(phase_step(), c.increment & 0x7FFFF);  // the accumulator keeps 19 bits
    }
}

TEST_F(chip_phase, a440_sine_has_440_cycles_a_second)
{
    sine_voice(0x44, 0x32);  // F-number 580, block 4
    const std::vector<int16_t> out = render(opl2_sample_rate);
    size_t rising = 0;
    for (size_t i = 1; i < out.size(); ++i)
        if (out[i - 1] < 0 && out[i] >= 0)
            ++rising;
    EXPECT_NEAR(static_cast<double>(rising), 440.0, 1.0);
}

// Writes land between slot 11 and slot 12 of the chip's cycle, and the output
// word of a cycle takes the carriers of channels 6..8 from the cycle before:
// a carrier keyed on channel 6 sounds in step with one on channel 3, while an
// additive modulator on channel 6 (slot 12) sounds a sample ahead of one on
// channel 3 (slot 6).
struct channel_timing_case {
    const char* what;
    uint8_t heard_low, heard_high;    // the sounding operator on channel 3 and on channel 6
    uint8_t other_low, other_high;    // its partner, made to fall silent
    uint8_t connection;
    int lead;                         // samples channel 6 leads channel 3 by
};
constexpr channel_timing_case channel_timing_cases[] = {
    {"carrier", 0x0B, 0x13, 0x08, 0x10, 0x00, 0},
    {"additive modulator", 0x08, 0x10, 0x0B, 0x13, 0x01, 1},
};

TEST_F(chip_phase, channels_6_to_8_against_channel_3)
{
    for (const channel_timing_case& c : channel_timing_cases) {
        SCOPED_TRACE(c.what);
        auto voice = [&](uint8_t heard, uint8_t other, uint8_t channel) {
            opl2_reset(*chip);
            run(5);
            opl2_write(*chip, static_cast<uint8_t>(0x20 + heard), 0x21);
            opl2_write(*chip, static_cast<uint8_t>(0x60 + heard), 0xF0);
            // The partner decays at once to silence and is muted.
            opl2_write(*chip, static_cast<uint8_t>(0x60 + other), 0xFF);
            opl2_write(*chip, static_cast<uint8_t>(0x80 + other), 0xFF);
            opl2_write(*chip, static_cast<uint8_t>(0xC0 + channel), c.connection);
            run(1);
            opl2_write(*chip, static_cast<uint8_t>(0xA0 + channel), 0x44);
            opl2_write(*chip, static_cast<uint8_t>(0xB0 + channel), 0x32);
            return render(800);
        };
        const std::vector<int16_t> low = voice(c.heard_low, c.other_low, 3);
        const std::vector<int16_t> high = voice(c.heard_high, c.other_high, 6);
        for (size_t i = 300; i + 1 < low.size(); ++i)
            ASSERT_EQ(high[i], low[i + c.lead]) << "sample " << i;
        EXPECT_NE(low[500], 0);
    }
}

using chip_registers = chip_fixture;

// A sine dips below zero; waveform 2 (the sine's magnitude) never does.
TEST_F(chip_registers, waveform_writes_need_the_enable_bit_and_stay_after_it_clears)
{
    auto dips_below_zero = [&] {
        const std::vector<int16_t> out = render(500);
        return std::any_of(out.begin(), out.end(), [](int16_t v) { return v < 0; });
    };
    sine_voice(0x44, 0x32);
    opl2_write(*chip, 0xE3, 0x02);
    run(2);
    EXPECT_TRUE(dips_below_zero());
    opl2_write(*chip, 0x01, 0x20);
    opl2_write(*chip, 0xE3, 0x02);
    run(2);
    EXPECT_FALSE(dips_below_zero());
    opl2_write(*chip, 0x01, 0x00);
    EXPECT_FALSE(dips_below_zero());
}

struct alias_case {
    uint8_t reg;
    int channel;  // -1: writes nothing
};
constexpr alias_case alias_cases[] = {
    {0xA0, 0}, {0xA8, 8}, {0xA9, 0}, {0xAA, 1}, {0xAB, 2}, {0xAC, -1}, {0xAD, -1}, {0xAE, 0}, {0xAF, 1},
};

TEST_F(chip_registers, channel_register_aliases)
{
    for (const alias_case& c : alias_cases) {
        SCOPED_TRACE(testing::Message() << "reg " << std::hex << int(c.reg));
        opl2_reset(*chip);
        opl2_write(*chip, c.reg, 0x5A);
        run(2);
        for (int channel = 0; channel < 9; ++channel) {
            const uint8_t carrier = static_cast<uint8_t>(6 * (channel / 3) + channel % 3 + 3);
            EXPECT_EQ(chip->slots[carrier].registers.fnum_low, channel == c.channel ? 0x5A : 0) << channel;
        }
    }
}

TEST_F(chip_registers, operator_offsets_without_a_slot_write_nothing)
{
    for (uint8_t reg : {0x26, 0x27, 0x2E, 0x2F, 0x36, 0x3F, 0x46, 0x5F})
        opl2_write(*chip, reg, 0xFF);
    run(2);
    for (const opl2_operator& op : chip->slots) {
        EXPECT_EQ(op.registers.character, 0);
        EXPECT_EQ(op.registers.level, 0);
    }
}

TEST_F(chip_registers, operator_write_takes_effect_a_sample_later_channel_write_at_once)
{
    opl2_write(*chip, 0x43, 0x3F);
    EXPECT_EQ(chip->slots[3].registers.level, 0);
    run(1);
    EXPECT_EQ(chip->slots[3].registers.level, 0x3F);
    // Channel 0's carrier sees a new F-number at once, its modulator a sample later.
    opl2_write(*chip, 0xA0, 0x80);
    EXPECT_EQ(chip->slots[3].registers.fnum_low, 0x80);
    EXPECT_EQ(chip->slots[0].registers.fnum_low, 0);
    run(1);
    EXPECT_EQ(chip->slots[0].registers.fnum_low, 0x80);
}

// CSM: each timer-1 overflow keys every slot for one sample; a slot in
// release with an instant attack jumps to full level and falls back to release.
TEST_F(chip_registers, composite_sine_mode_keys_every_slot_on_timer_overflow)
{
    opl2_write(*chip, 0x63, 0xF0);  // carrier of channel 0: instant attack
    opl2_write(*chip, 0x83, 0x0F);  // and fast release
    opl2_write(*chip, 0x08, 0x80);
    opl2_write(*chip, 0x02, 0xC0);  // 64 counts: 256 samples
    run(1);
    opl2_write(*chip, 0x04, 0x01);
    int key_ons = 0;
    for (int n = 0; n < 1100; ++n) {
        const uint16_t before = chip->slots[3].level;
        run(1);
        if (before != 0 && chip->slots[3].level == 0)
            ++key_ons;
        EXPECT_NE(chip->slots[3].state, opl2_decay);  // never held: back to release
    }
    EXPECT_GE(key_ons, 4);  // the start and each overflow
    EXPECT_LE(key_ons, 5);
    // Without CSM the timer keys nothing.
    opl2_write(*chip, 0x08, 0x00);
    run(300);
    const uint16_t level = chip->slots[3].level;
    run(600);
    EXPECT_EQ(chip->slots[3].level, 511);
    EXPECT_GE(level, 504);
}

TEST_F(chip_registers, test_bits_hold_the_phase_and_bypass_the_envelope)
{
    sine_voice(0x44, 0x32);
    run(100);
    opl2_write(*chip, 0x01, 0x04);  // phase hold: restarts from 0 every sample
    run(10);
    EXPECT_EQ(chip->slots[3].phase >> 13, 4640u);

    // Envelope bypass: an operator held silent in attack plays at full level.
    opl2_reset(*chip);
    opl2_write(*chip, 0x23, 0x01);
    opl2_write(*chip, 0x43, 0x3F);  // and the lowest output level
    run(1);
    opl2_write(*chip, 0xA0, 0x44);
    opl2_write(*chip, 0xB0, 0x32);
    int16_t quiet = 0;
    for (int16_t v : render(500))
        quiet = std::max(quiet, v);
    EXPECT_LT(quiet, 8);
    opl2_write(*chip, 0x01, 0x01);
    int16_t loud = 0;
    for (int16_t v : render(500))
        loud = std::max(loud, v);
    EXPECT_EQ(loud, 4080);
}

using chip_rhythm = chip_fixture;

// Rhythm key bits key their slots only while rhythm mode is on.
struct rhythm_key_case {
    uint8_t bit;
    std::vector<int> slots;
};

TEST_F(chip_rhythm, key_bits_start_their_drums)
{
    const rhythm_key_case cases[] = {
        {0x10, {12, 15}}, {0x08, {16}}, {0x04, {14}}, {0x02, {17}}, {0x01, {13}},
    };
    for (const rhythm_key_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bit " << int(c.bit));
        opl2_reset(*chip);
        opl2_write(*chip, 0xBD, c.bit);  // rhythm mode off: nothing starts
        run(2);
        for (const opl2_operator& op : chip->slots)
            EXPECT_EQ(op.state, opl2_release);
        opl2_write(*chip, 0xBD, static_cast<uint8_t>(0x20 | c.bit));
        run(2);
        for (int slot = 0; slot < 18; ++slot) {
            const bool keyed = std::find(c.slots.begin(), c.slots.end(), slot) != c.slots.end();
            EXPECT_EQ(chip->slots[slot].state == opl2_attack, keyed) << "slot " << slot;
        }
    }
}

// No drum hears the noise until rhythm mode is on. However long it ran
// unheard, the drums then play the noise a chip in rhythm mode all along
// plays; the second case is longer than the register's period (2^23 - 1
// samples).
TEST_F(chip_rhythm, noise_runs_on_while_no_drum_hears_it)
{
    constexpr size_t unheard_cases[] = {1000, 8388607 + 1000};
    for (size_t unheard : unheard_cases) {
        SCOPED_TRACE(testing::Message() << unheard << " samples unheard");
        auto hihat_and_snare_after = [&](uint8_t rhythm_meanwhile) {
            opl2_reset(*chip);
            opl2_write(*chip, 0xBD, rhythm_meanwhile);
            run(unheard);
            for (uint8_t offset : {0x11, 0x14}) {  // hi-hat and snare: channel 7
                opl2_write(*chip, static_cast<uint8_t>(0x20 + offset), 0x01);
                opl2_write(*chip, static_cast<uint8_t>(0x60 + offset), 0xF0);
            }
            run(1);
            opl2_write(*chip, 0xA7, 0x44);
            opl2_write(*chip, 0xB7, 0x12);
            opl2_write(*chip, 0xBD, 0x29);
            return render(2000);
        };
        const std::vector<int16_t> heard = hihat_and_snare_after(0x20);
        EXPECT_EQ(heard, hihat_and_snare_after(0x00));
        EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](int16_t v) { return v != 0; }));
    }
}

TEST_F(chip_rhythm, drums_are_doubled_in_the_mix)
{
    // Tom-tom alone (slot 14, channel 8 modulator) and the same operator as a
    // melodic additive modulator: the drum is twice as loud.
    auto peak_of = [&](bool rhythm) {
        opl2_reset(*chip);
        opl2_write(*chip, 0x32, 0x01);
        opl2_write(*chip, 0x52, 0x10);
        opl2_write(*chip, 0x72, 0xF0);
        opl2_write(*chip, 0x55, 0x3F);
        opl2_write(*chip, 0xC8, 0x01);
        run(1);
        opl2_write(*chip, 0xA8, 0x44);
        if (rhythm) {
            opl2_write(*chip, 0xB8, 0x12);
            opl2_write(*chip, 0xBD, 0x24);
        } else {
            opl2_write(*chip, 0xB8, 0x32);
        }
        int peak = 0;
        for (int16_t v : render(2000))
            peak = std::max(peak, int(v));
        return peak;
    };
    const int melodic = peak_of(false);
    const int drum = peak_of(true);
    EXPECT_GT(melodic, 500);
    EXPECT_NEAR(drum, 2 * melodic, 2 * melodic / 50);
}

using chip_output = chip_fixture;

TEST_F(chip_output, silent_chip_outputs_exact_zero)
{
    for (int16_t v : render(5000))
        ASSERT_EQ(v, 0);
}

// Peak of a full-level sine (4084) as the DAC passes it on: one voice loses
// its low 3 bits, four (16336) their low 5, nine clip to +32767 -> 32704.
struct loudness_case {
    int voices;
    int16_t peak;
};
constexpr loudness_case loudness_cases[] = {{1, 4080}, {4, 16320}, {8, 32640}, {9, 32704}};

TEST_F(chip_output, dac_keeps_ten_significant_bits_and_clips)
{
    for (const loudness_case& c : loudness_cases) {
        SCOPED_TRACE(testing::Message() << c.voices << " voices");
        opl2_reset(*chip);
        for (int channel = 0; channel < c.voices; ++channel) {
            const uint8_t carrier = static_cast<uint8_t>(6 * (channel / 3) + channel % 3 + 3);
            const uint8_t offset = static_cast<uint8_t>(carrier % 6 + 8 * (carrier / 6));
            opl2_write(*chip, static_cast<uint8_t>(0x20 + offset), 0x01);
            opl2_write(*chip, static_cast<uint8_t>(0x60 + offset), 0xF0);
        }
        run(1);
        for (int channel = 0; channel < c.voices; ++channel) {
            opl2_write(*chip, static_cast<uint8_t>(0xA0 + channel), 0x00);
            opl2_write(*chip, static_cast<uint8_t>(0xB0 + channel), 0x31);
        }
        int16_t peak = 0;
        for (int16_t v : render(4000))
            peak = std::max(peak, v);
        EXPECT_EQ(peak, c.peak);
    }
}

}  // namespace
