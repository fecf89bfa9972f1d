// The per-slot cache, rebuilt behind each slot's dirty mask.
#include "chip/slot_cache.h"

#include <bit>

#include "chip/envelope.h"
#include "chip/opl2_tables.h"
#include "chip/phase.h"
#include "chip/register_decode.h"

namespace opl2_detail {

namespace {

using namespace opl2_tables;

// Everything the slot's own and its channel's registers decide.
void decode_registers(const opl2_chip& chip, uint8_t slot, opl2_slot_cache& cache)
{
    const opl2_slot_registers& r = chip.slots[slot].registers;
    cache.level_offset = level_offset(r);
    constexpr uint8_t sustain_level_lowest = 15, sustain_level_silent = 31;  // SL 15 is 93 dB, not 45
    cache.sustain_level = sustain_level(r) == sustain_level_lowest ? sustain_level_silent : sustain_level(r);
    cache.wave_row = wave[waveform(r)].data();
    const bool drum_key = rhythm_on(chip) && (chip.rhythm & drum_key_of_slot(slot));
    cache.key = key_on(r) || drum_key;
    constexpr uint8_t feedback_shift_none = 9;  // FB n adds the output sum shifted right by 9 - n
    cache.feedback_shift = static_cast<uint8_t>(feedback_shift_none - feedback(r));
    cache.feedback_mask = feedback(r) ? ~0u : 0;
    cache.additive = additive(r);
    cache.modulation_mask = additive(r) ? 0 : ~0u;
    effective_rates(chip, r, cache.rate_index);
}

}  // namespace

void refresh_slots(opl2_chip& chip)
{
    bool idle_rate_moved = false;
    // Each pass clears the lowest set bit, and countr_zero names that slot, so a mask of 0b1010
    // visits slot 1 and then slot 3.
    for (uint32_t dirty = chip.dirty_slots; dirty != 0; dirty &= dirty - 1) {
        const uint8_t slot = static_cast<uint8_t>(std::countr_zero(dirty));
        opl2_operator& op = chip.slots[slot];
        const uint8_t parts = op.dirty;
        // The stale parts are copied before the flags are cleared, and the copy decides the
        // rebuild below.
        op.dirty = 0;
        // Every condition below includes the register flag, so a register change rebuilds all
        // parts of the slot's cache.
        if (parts & opl2_dirty_registers) {
            decode_registers(chip, slot, op.cache);
            const uint32_t bit = 1u << slot;
            // Keeps the chip-wide tremolo mask in step with this slot's decoded tremolo bit.
            chip.tremolo_slots = tremolo_on(op.registers) ? chip.tremolo_slots | bit : chip.tremolo_slots & ~bit;
        }
        if (parts & (opl2_dirty_registers | opl2_dirty_frequency))
            op.cache.phase_step = phase_step(chip, op.registers);
        if (parts & (opl2_dirty_registers | opl2_dirty_envelope)) {
            refresh_idle_rate(op);
            idle_rate_moved = true;
        }
        if (parts & (opl2_dirty_registers | opl2_dirty_envelope | opl2_dirty_tremolo))
            refresh_attenuation(chip, op);
    }
    chip.dirty_slots = 0;
    // Without a moved idle rate, chip.idle_rates is still current and is left as it is.
    if (!idle_rate_moved)
        return;
    const bool tested = chip.cycle_key_pulse || (chip.test & (test_envelope_bypass | test_phase_hold));
    // While a key pulse or test bit is active, the busy_rate bit marks the whole chip, so
    // choose_pass sees it through the same step_masks test as the slots' rates.
    uint64_t rates = tested ? uint64_t{1} << opl2_tables::busy_rate : 0;
    for (const opl2_operator& op : chip.slots)
        if (op.cache.idle_rate < opl2_tables::no_rate)
            rates |= uint64_t{1} << op.cache.idle_rate;
    chip.idle_rates = rates;
}

}  // namespace opl2_detail
