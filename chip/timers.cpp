// The timers and the status register.
#include "chip/timers.h"

#include "chip/register_decode.h"
#include "chip/slot_cache.h"

namespace opl2_detail {

namespace {

constexpr uint16_t timer_overflow = 256;
constexpr uint8_t fast_timer_counts = 18;  // test bit 1: a count per slot
constexpr uint16_t timer_pace_mask[2] = {3, 15};  // timer i counts when the LFO counter's low bits are all set

// Counts one timer for this sample; on overflow it reloads at the start of the
// next sample and, unless masked, raises its flag.
void count_timer(opl2_chip& chip, int which)
{
    opl2_timer& timer = chip.timers[which];
    const bool fast = chip.test & test_fast_timers;
    const uint16_t pace = timer_pace_mask[which];
    const int counts = fast ? fast_timer_counts : ((chip.running.lfo_counter & pace) == pace);
    for (int i = 0; i < counts && !timer.overflowed; ++i) {
        if (++timer.count == timer_overflow) {
            timer.overflowed = 1;
            timer.reload = 1;
            if (!(chip.timer_control & timer_mask[which]))
                timer.flag = 1;
        }
    }
}

}  // namespace

void write_timer_control(opl2_chip& chip, uint8_t value)
{
    if (value & timer_flags_reset) {
        chip.timers[0].flag = 0;
        chip.timers[1].flag = 0;
        return;
    }
    const uint8_t previous = chip.timer_control;
    chip.timer_control = value & timer_control_stored;
    for (int which = 0; which < 2; ++which)
        if (value & timer_mask[which])
            chip.timers[which].flag = 0;
    // Timer 2 sees its start bit at once; timer 1 samples its own at the end of the sample.
    opl2_timer& timer2 = chip.timers[1];
    if ((value & timer_start[1]) && !(previous & timer_start[1]))
        timer2.count = timer2.preset;
    if (!(value & timer_start[1]))
        timer2.count = 0;
}

void begin_timers(opl2_chip& chip)
{
    chip.timer_work = 0;
    const bool composite_pulse = chip.timer1_started || chip.timers[0].overflowed;
    for (opl2_timer& timer : chip.timers) {
        if (timer.reload) {
            timer.count = timer.preset;
            timer.reload = 0;
        }
        timer.overflowed = 0;
    }
    chip.timer1_started = 0;
    const uint8_t key_pulse = composite_pulse && (chip.note_select & csm_mode_bit);
    if (key_pulse != chip.cycle_key_pulse)
        mark_all_dirty(chip, opl2_dirty_envelope);  // the pulse sends every slot the general way
    chip.cycle_key_pulse = key_pulse;
}

void count_timers(opl2_chip& chip)
{
    if (chip.timer1_running)
        count_timer(chip, 0);
    const bool start1 = chip.timer_control & timer_start[0];
    if (start1 && !chip.timer1_running) {
        chip.timers[0].reload = 1;
        chip.timer1_started = 1;
    }
    chip.timer1_running = start1;
    if (!start1)
        chip.timers[0].count = 0;
    if (chip.timer_control & timer_start[1])
        count_timer(chip, 1);
    chip.timer_work = chip.timers[0].reload | chip.timers[1].reload | chip.timers[0].overflowed |
                      chip.timers[1].overflowed | chip.timer1_started;
}

}  // namespace opl2_detail

uint8_t opl2_read_status(const opl2_chip& chip)
{
    using namespace opl2_detail;
    uint8_t status = status_undriven;
    for (int which = 0; which < 2; ++which)
        if (chip.timers[which].flag)
            status |= status_timer[which] | status_irq;
    return status;
}
