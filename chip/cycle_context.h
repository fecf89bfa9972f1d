#pragma once
// What every slot of one half cycle shares, and how much of the slot logic the
// half cycle needs.
#include <stdint.h>

namespace opl2_detail {

// `tested` half cycles have a CSM key pulse or test bit 0 or 2; `plain` ones
// have none of these, which lets slots skip them; in `idle` half cycles no
// slot's envelope can move at all.
enum slot_pass : uint8_t { pass_tested, pass_plain, pass_idle };

struct cycle_context {
    const uint8_t* steps;      // envelope step per effective rate, this sample
    uint32_t output_mask;      // 0 while test bit 0 forces the envelope to full level
    uint32_t phase_keep_mask;  // 0 while test bit 2 holds the phases at 0
    uint8_t key_pulse;         // CSM: every slot keyed for this cycle
};

}  // namespace opl2_detail
