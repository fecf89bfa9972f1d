#pragma once
// The phase generator: each slot's phase increment from F-number, block,
// multiple and vibrato; the LFO counter that paces vibrato, tremolo and the
// timers; and the noise the drums play.
#include <stdint.h>

#include "chip/cycle_context.h"
#include "chip/opl2.h"
#include "chip/register_decode.h"
#include "chip/slot_cache.h"

namespace opl2_detail {

// The 19-bit phase accumulator is kept in the top bits of a 32-bit word, so it
// wraps by itself; the top ten bits are the wave position.
constexpr int phase_shift = 13;
constexpr int wave_position_shift = 22;
constexpr uint32_t wave_position_mask = 1023;

// The phase increment this sample, aligned with the accumulator.
uint32_t phase_step(const opl2_chip& chip, const opl2_slot_registers& r);

constexpr uint8_t vibrato_steps = 8;
constexpr uint16_t lfo_counter_mask = 1023;  // 10 bits

// The LFO counter under test bits 3 and 7: vibrato every sample, or held at 0.
void advance_lfo_tested(opl2_chip& chip);

// End of a sample: the LFO counter, and the vibrato step when it wraps.
inline void advance_lfo(opl2_chip& chip)
{
    if (chip.test & (test_lfo_reset | test_fast_lfo)) [[unlikely]] {
        advance_lfo_tested(chip);
        return;
    }
    opl2_free_running& running = chip.running;
    running.lfo_counter = (running.lfo_counter + 1) & lfo_counter_mask;
    if (running.lfo_counter == 0) {
        running.vibrato_step = (running.vibrato_step + 1) % vibrato_steps;
        mark_all_dirty(chip, opl2_dirty_frequency);
    }
}

// The noise register runs through all 2^23 - 1 nonzero states; as 18 steps a
// sample is prime to that, it repeats after as many samples.
constexpr uint32_t noise_period_samples = 0x7FFFFF;

// Brings the noise up to date, its last sample's drum bits latched.
void catch_up_noise(opl2_chip& chip);

// The noise when it cannot be stepped nine bits at a time: all zero
// (power-on) or forced by test bit 7.
void step_noise_forced(opl2_chip& chip);

// Start of a sample: 18 steps of the noise. A running noise falls behind
// instead, and the drums bring it up to date when they hear it.
inline void step_noise(opl2_chip& chip)
{
    if (chip.running.noise != 0 && !(chip.test & test_lfo_reset)) [[likely]] {
        ++chip.running.noise_lag;
        return;
    }
    step_noise_forced(chip);
}

// The wave position a slot plays this sample: from its phase before the step.
[[gnu::always_inline]] inline uint32_t wave_position(const opl2_operator& op)
{
    return op.phase >> wave_position_shift;
}

// The phase moves on by the increment; a key-on restarts it from 0, and test
// bit 2 holds it at 0 plus the increment.
template <slot_pass pass>
[[gnu::always_inline]] inline void advance_phase(opl2_operator& op, bool restart, const cycle_context& cx)
{
    const uint32_t kept = restart ? 0 : (pass == pass_tested ? op.phase & cx.phase_keep_mask : op.phase);
    op.phase = kept + op.cache.phase_step;
}

}  // namespace opl2_detail
