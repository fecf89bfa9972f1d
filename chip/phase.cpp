// The phase generator and the noise.
#include "chip/phase.h"

#include "chip/opl2_tables.h"
#include "chip/register_decode.h"
#include "chip/slot_cache.h"

namespace opl2_detail {

namespace {

// Vibrato offset: the step of the 8-step pattern picks which F-number bits add.
int vibrato_offset(uint16_t f, uint8_t step, bool deep)
{
    const int large = deep ? (f >> 7) & 7 : (f >> 8) & 3;
    const int small = deep ? (f >> 8) & 3 : (f >> 9) & 1;
    static constexpr int8_t pattern[vibrato_steps] = {0, 1, 2, 1, 0, -1, -2, -1};
    const int which = pattern[step];
    const int magnitude = (which == 2 || which == -2) ? large : (which == 0 ? 0 : small);
    return which < 0 ? -magnitude : magnitude;
}

// The noise: a 23-bit LFSR with taps 22 and 8, stepped once per slot, 18 times
// a sample. The hi-hat reads bit 22 after 15 steps of the sample, the snare
// after all 18.
constexpr uint32_t noise_mask = 0x7FFFFF;
constexpr int noise_top = 22, noise_tap = 8;
constexpr int noise_hihat_step = 15;
constexpr int noise_steps_per_sample = 18;

uint32_t noise_top_bit(uint32_t lfsr) { return (lfsr >> noise_top) & 1; }
uint32_t noise_feedback(uint32_t lfsr) { return ((lfsr >> noise_top) ^ (lfsr >> noise_tap)) & 1; }

// Nine steps at once: their new bits are bits 22..14 XOR bits 8..0. This
// holds while the register is not all zero.
uint32_t nine_noise_steps(uint32_t lfsr)
{
    constexpr int chunk = noise_top - noise_tap;  // 14: the top bits land on the tap bits
    constexpr uint32_t new_bits = (1u << (noise_tap + 1)) - 1;
    return ((lfsr << (noise_tap + 1)) | (((lfsr >> chunk) ^ lfsr) & new_bits)) & noise_mask;
}

// One sample of nonzero noise. Bit 22 after k steps is the bit 22 - k before.
void advance_noise(opl2_free_running& running)
{
    const uint32_t lfsr = running.noise;
    running.hihat_noise = (lfsr >> (noise_top - noise_hihat_step)) & 1;
    running.snare_noise = (lfsr >> (noise_top - noise_steps_per_sample)) & 1;
    running.noise = nine_noise_steps(nine_noise_steps(lfsr));
}

}  // namespace

uint32_t phase_step(const opl2_chip& chip, const opl2_slot_registers& r)
{
    int f = fnum(r);
    if (vibrato_on(r))
        f += vibrato_offset(fnum(r), chip.running.vibrato_step, chip.rhythm & vib_depth_bit);
    const uint32_t base = (static_cast<uint32_t>(f) << block(r)) >> 1;
    const uint32_t increment = (base * opl2_tables::multiple_x2[multiple(r)]) >> 1;
    return increment << phase_shift;
}

void advance_lfo_tested(opl2_chip& chip)
{
    opl2_free_running& running = chip.running;
    const uint8_t old_vibrato = running.vibrato_step;
    if (chip.test & test_lfo_reset) {
        running.lfo_counter = 0;
        running.vibrato_step = 0;
    } else {
        running.lfo_counter = (running.lfo_counter + 1) & lfo_counter_mask;
        running.vibrato_step = (running.vibrato_step + 1) % vibrato_steps;  // test bit 3: every sample
    }
    if (running.vibrato_step != old_vibrato)
        mark_all_dirty(chip, opl2_dirty_frequency);
}

void catch_up_noise(opl2_chip& chip)
{
    // Whole periods behind, the noise is back where it was; the last sample
    // is always stepped, to latch its drum bits.
    const uint64_t lag = chip.running.noise_lag;
    if (lag == 0)
        return;
    for (uint64_t step = (lag - 1) % noise_period_samples + 1; step != 0; --step)
        advance_noise(chip.running);
    chip.running.noise_lag = 0;
}

void step_noise_forced(opl2_chip& chip)
{
    catch_up_noise(chip);
    // Step by step, an all-zero or forced register shifting in ones.
    uint32_t lfsr = chip.running.noise;
    for (int step = 0; step < noise_steps_per_sample; ++step) {
        if (step == noise_hihat_step)
            chip.running.hihat_noise = noise_top_bit(lfsr);
        const uint32_t bit = (lfsr == 0 || (chip.test & test_lfo_reset)) ? 1 : noise_feedback(lfsr);
        lfsr = ((lfsr << 1) | bit) & noise_mask;
    }
    chip.running.snare_noise = noise_top_bit(lfsr);
    chip.running.noise = lfsr;
}

}  // namespace opl2_detail
