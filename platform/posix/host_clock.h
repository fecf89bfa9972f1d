#pragma once
// The time behind the BIOS tick counter on the host. The real clock runs on
// its own; the card replaces it with one paced by its bus, its sound device, or
// the virtual time of an unattended run.
#include <stdint.h>

#include "platform/machine.h"

// The BIOS counts 1193182 / 65536 ticks a second and starts again at midnight
// after 0x1800B0 ticks, 2.7 ticks short of a whole day's 1,573,042.7.
constexpr uint32_t bios_ticks_per_day = 0x1800B0;
constexpr uint64_t nanoseconds_per_second = 1000000000;

// The tick count at `nanoseconds` past a midnight: whole ticks, wrapped at the
// BIOS's midnight. Time beyond a day goes on counting from the wrapped count.
bios_ticks bios_ticks_at(uint64_t nanoseconds);
// The first nanosecond after `nanoseconds` at which the next tick has begun.
uint64_t next_tick_time(uint64_t nanoseconds);

class host_clock {
public:
    virtual ~host_clock() = default;
    // Nanoseconds since the midnight that began the day of the run.
    virtual uint64_t now() = 0;
    // The program is polling the keyboard or the tick counter while it waits.
    virtual void poll_moment() {}
    // An unattended run stands in for the keyboard: true once its time is up.
    // The real keyboard is never read while `unattended` says so.
    virtual bool unattended() const { return false; }
    virtual bool time_is_up() { return false; }
};

// The clock the tick counter reads; returns the one it replaces, nullptr restores
// the real clock.
host_clock* host_install_clock(host_clock* clock);
host_clock& host_current_clock();

// Nanoseconds on the host's monotonic clock, which no change of the wall clock moves.
uint64_t monotonic_ns();

// The real clock: the local time of day when first read, then the monotonic
// clock from there, so that a change of the wall clock does not jump the count.
host_clock& host_real_clock();
