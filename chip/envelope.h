#pragma once
// The envelope generator: effective rates, the envelope counter that decides
// which samples step, the per-slot attack, decay, sustain and release, the
// tremolo, and the attenuation a slot's output takes.
#include <stdint.h>

#include <bit>

#include "chip/cycle_context.h"
#include "chip/opl2.h"
#include "chip/opl2_tables.h"
#include "chip/register_decode.h"
#include "chip/slot_cache.h"

namespace opl2_detail {

constexpr uint16_t envelope_silent = 0x1F8;  // from here on a slot outside attack is muted and snaps to 511
constexpr uint16_t level_max = 511;

// Tremolo attenuation this sample for a slot with AM on: the depth bit picks
// 4.8 or 1 dB.
inline int tremolo_attenuation(const opl2_chip& chip)
{
    return (chip.rhythm & am_depth_bit) ? chip.cycle_tremolo >> 2 : chip.cycle_tremolo >> 4;
}

// Key scale level and total level: what the registers add to the attenuation.
uint16_t level_offset(const opl2_slot_registers& r);
// Effective rate per envelope state, opl2_tables::no_rate where the rate is 0.
void effective_rates(const opl2_chip& chip, const opl2_slot_registers& r, uint8_t rates[4]);
// The rate at which only a step can change the slot's level and state, or
// opl2_tables::busy_rate when something else is due.
void refresh_idle_rate(opl2_operator& op);
// The slot's attenuation and output table from its level, offsets and this
// sample's tremolo.
void refresh_attenuation(const opl2_chip& chip, opl2_operator& op);

// End of a sample: the envelope counter and its step row.
inline void advance_envelope_counter(opl2_chip& chip)
{
    constexpr uint32_t envelope_counter_wrap = 0x40000;  // 18 bits
    constexpr uint16_t odd_row = 64;
    if (!(chip.envelope_row & odd_row)) {
        // Odd samples use the row of the same latched shift and low bits.
        chip.envelope_row |= odd_row;
        return;
    }
    // The carry out of the top bit comes back into bit 0 one step later.
    uint32_t counter = chip.envelope_counter + 1;
    if (counter == envelope_counter_wrap) {
        counter = 0;
        chip.envelope_carry = 1;
    } else if (chip.envelope_carry) {
        ++counter;
        chip.envelope_carry = 0;
    }
    chip.envelope_counter = counter;
    // Latched: 1 + the lowest set bit of the counter (0 if none in 0..12), and its low two bits.
    const int lowest = counter != 0 ? std::countr_zero(counter) : 13;
    const uint16_t shift = static_cast<uint16_t>(lowest <= 12 ? lowest + 1 : 0);
    chip.envelope_row = static_cast<uint16_t>(shift * 4 + (counter & 3));
}

void step_tremolo_now(opl2_chip& chip);

// End of a sample: every 64 samples the tremolo steps at the start of the next.
inline void schedule_tremolo(opl2_chip& chip)
{
    constexpr uint16_t tremolo_pace = 63;
    if ((chip.running.lfo_counter & tremolo_pace) == tremolo_pace)
        chip.tremolo_due |= tremolo_step;
}

// Start of a sample: the tremolo value this sample uses (the one before this
// sample's step), and its next step. Between steps the value and so its
// direction stay as they are.
inline void step_tremolo(opl2_chip& chip)
{
    const bool forced = chip.test & (test_lfo_reset | test_fast_lfo);
    if (chip.tremolo_due || forced)
        step_tremolo_now(chip);
}

// The step row of this sample, indexed by effective rate.
inline const uint8_t* envelope_steps_now(const opl2_chip& chip)
{
    return opl2_tables::envelope_steps[chip.envelope_row].data();
}

// Key-on start and the attack: the rare part of the envelope. True when the
// key went on, which restarts the phase.
bool step_attack(opl2_operator& op, bool key, const uint8_t* steps);

template <slot_pass pass>
[[gnu::always_inline]] inline bool slot_key(const opl2_operator& op, const cycle_context& cx)
{
    if constexpr (pass == pass_tested)
        return op.cache.key | cx.key_pulse;
    else
        return op.cache.key;
}

// The magnitude table as scaled by this sample's attenuation (from the level
// before this sample's step).
template <slot_pass pass>
[[gnu::always_inline]] inline const int16_t* envelope_output(const opl2_operator& op, const cycle_context& cx)
{
    if constexpr (pass == pass_tested)
        return opl2_tables::magnitude.data() + (op.cache.attenuation & cx.output_mask) * 8;
    else
        return op.cache.scaled_magnitude;
}

// Whether the slot is left out of the mix this sample: at 504 and beyond,
// except in attack and on its key-on sample. Idle slots are never either.
template <slot_pass pass>
[[gnu::always_inline]] inline bool envelope_mutes(const opl2_operator& op, const cycle_context& cx)
{
    if (op.level < envelope_silent)
        return false;
    if constexpr (pass == pass_idle)
        return true;
    else
        return !(op.state == opl2_attack || (op.state == opl2_release && slot_key<pass>(op, cx)));
}

// Whether the slot's envelope has anything to do this sample.
template <slot_pass pass>
[[gnu::always_inline]] inline bool envelope_due(const opl2_operator& op, const cycle_context& cx)
{
    if constexpr (pass == pass_idle)
        return false;
    else if constexpr (pass == pass_plain)
        return cx.steps[op.cache.idle_rate] != 0;
    else
        return true;
}

// One envelope step of a slot from its old level. True when the key went on.
template <slot_pass pass>
[[gnu::always_inline]] inline bool step_envelope(opl2_chip& chip, uint8_t slot, const cycle_context& cx)
{
    opl2_operator& op = chip.slots[slot];
    mark_dirty(chip, slot, opl2_dirty_envelope);
    const bool key = slot_key<pass>(op, cx);
    const uint8_t state = op.state;
    if (state == opl2_attack || (state == opl2_release && key))
        return step_attack(op, key, cx.steps);
    // Decay, sustain and release move linearly; at 504 and beyond the level
    // snaps to 511.
    const uint32_t level = op.level;
    const bool decay_done = state == opl2_decay && (level >> 4) == op.cache.sustain_level;
    const uint32_t grown = level + (decay_done ? 0 : cx.steps[op.cache.rate_index[state]]);
    op.level = static_cast<uint16_t>(level >= envelope_silent ? level_max : grown);  // below 504 + 4: no wrap
    op.state = !key ? static_cast<uint8_t>(opl2_release) : (decay_done ? static_cast<uint8_t>(opl2_sustain) : state);
    return false;
}

}  // namespace opl2_detail
