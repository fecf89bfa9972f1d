#pragma once
// The values each slot derives from its registers, the global registers, the
// LFO and its own envelope: marked stale where a source changes, rebuilt in one
// place before the next half cycle uses them.
#include <stdint.h>

#include "chip/opl2.h"

namespace opl2_detail {

inline void mark_dirty(opl2_chip& chip, uint8_t slot, uint8_t parts)
{
    chip.slots[slot].dirty |= parts;
    chip.dirty_slots |= 1u << slot;
}

// Marks the slots of a mask, one bit per slot.
inline void mark_slots_dirty(opl2_chip& chip, uint32_t slots, uint8_t parts)
{
    chip.dirty_slots |= slots;
    for (uint8_t slot = 0; slot < opl2_operator_count; ++slot)
        if (slots >> slot & 1)
            chip.slots[slot].dirty |= parts;
}

constexpr uint32_t all_slots = (1u << opl2_operator_count) - 1;

inline void mark_all_dirty(opl2_chip& chip, uint8_t parts)
{
    mark_slots_dirty(chip, all_slots, parts);
}

// The refresh entry point: rebuilds the stale parts of every dirty slot's
// cache, then the chip's idle rates.
void refresh_slots(opl2_chip& chip);

}  // namespace opl2_detail
