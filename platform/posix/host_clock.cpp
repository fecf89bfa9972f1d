/*
 * Converts host time into BIOS tick counts. The time of day comes from real_clock, or from a clock
 * set with host_install_clock. At its first now() call, real_clock reads the local time of day
 * once, then adds monotonic elapsed time, so resetting the wall clock never moves it. Its count
 * keeps growing past midnight; bios_ticks_at wraps it.
 */
#include "platform/posix/host_clock.h"

#include <time.h>

namespace {
// 1193182 / 65536 ticks per second, so a tick count is ns * 1193182 / (65536 * 10^9).
constexpr uint64_t pit_hz = 1193182;
constexpr uint64_t ns_per_tick_denominator = 65536 * nanoseconds_per_second;

class real_clock final : public host_clock {
public:
    uint64_t now() override
    {
        if (!started) {
            start_monotonic = monotonic_ns();
            start_of_day = local_time_of_day_ns();
            started = true;
        }
        return start_of_day + (monotonic_ns() - start_monotonic);
    }

private:
    static uint64_t local_time_of_day_ns()
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        if (!localtime_r(&now.tv_sec, &local))
            return 0;
        // A leap second (tm_sec 60) counts as 0, so the sum stays under 86400 seconds.
        const uint64_t seconds = static_cast<uint64_t>(local.tm_hour) * 3600 +
                                 static_cast<uint64_t>(local.tm_min) * 60 +
                                 static_cast<uint64_t>(local.tm_sec % 60);
        return seconds * nanoseconds_per_second + static_cast<uint64_t>(now.tv_nsec);
    }

    bool started = false;
    uint64_t start_monotonic = 0;
    uint64_t start_of_day = 0;
};

host_clock* installed_clock = nullptr;
}

uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * nanoseconds_per_second + static_cast<uint64_t>(now.tv_nsec);
}

bios_ticks bios_ticks_at(uint64_t nanoseconds)
{
    // The product overflows 64 bits after about 4.3 hours of nanoseconds, hence the 128-bit
    // multiply. For example, one second gives 10^9 * 1193182 / (65536 * 10^9), which truncates to
    // 18 ticks.
    const auto ticks = static_cast<uint64_t>(
        static_cast<unsigned __int128>(nanoseconds) * pit_hz / ns_per_tick_denominator);
    const auto count = static_cast<uint32_t>(ticks % bios_ticks_per_day);
    return {static_cast<uint16_t>(count >> 16), static_cast<uint16_t>(count & 0xFFFF)};
}

uint64_t next_tick_time(uint64_t nanoseconds)
{
    const auto tick = static_cast<unsigned __int128>(nanoseconds) * pit_hz / ns_per_tick_denominator;
    // The division rounds up, so the time returned already reads as the next tick. For example, 0
    // ns gives about 54.9 ms.
    return static_cast<uint64_t>(((tick + 1) * ns_per_tick_denominator + pit_hz - 1) / pit_hz);
}

host_clock& host_real_clock()
{
    static real_clock clock;
    return clock;
}

host_clock* host_install_clock(host_clock* clock)
{
    host_clock* previous = installed_clock;
    installed_clock = clock;
    return previous;
}

host_clock& host_current_clock()
{
    return installed_clock ? *installed_clock : host_real_clock();
}
