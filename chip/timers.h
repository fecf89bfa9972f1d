#pragma once
// The two timers: 8-bit counters from a preset to overflow, paced by the LFO
// counter (timer 1 every 4 samples, timer 2 every 16), with status flags and
// the CSM key pulse.
#include <stdint.h>

#include "chip/opl2.h"
#include "chip/register_decode.h"

namespace opl2_detail {

void write_timer_control(opl2_chip& chip, uint8_t value);
// Start of a sample: reloads due, and the CSM key pulse of this cycle.
void begin_timers(opl2_chip& chip);
// End of a sample: the timers count and timer 1 samples its start bit.
void count_timers(opl2_chip& chip);

// Whether the end of a sample has timer work: a start bit set, or timer 1 still
// running as last sampled.
inline bool timers_counting(const opl2_chip& chip)
{
    return (chip.timer_control & (timer_start[0] | timer_start[1])) | chip.timer1_running;
}

}  // namespace opl2_detail
