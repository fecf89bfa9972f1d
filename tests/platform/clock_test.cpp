// The tick counter's arithmetic.
#include <gtest/gtest.h>

#include "platform/posix/host_clock.h"

namespace {
constexpr uint64_t second = 1'000'000'000;

// The first nanosecond at which tick `tick` (counted without wrapping) has begun.
uint64_t start_of_tick(uint64_t tick)
{
    return static_cast<uint64_t>((static_cast<unsigned __int128>(tick) * 65536 * second + 1193181) / 1193182);
}

uint32_t count_of(bios_ticks ticks)
{
    return static_cast<uint32_t>(ticks.high) << 16 | ticks.low;
}

TEST(bios_ticks, whole_ticks_at_the_bios_rate)
{
    struct tick_case { uint64_t nanoseconds; uint16_t high; uint16_t low; };
    const tick_case cases[] = {
        {0, 0, 0},
        {start_of_tick(1) - 1, 0, 0},
        {start_of_tick(1), 0, 1},
        {1 * second, 0, 18},                        // 18.2065 ticks a second
        {3600 * second, 1, 7},                      // 65,543 ticks in an hour: the low half has wrapped once
        {start_of_tick(0xFFFF), 0, 0xFFFF},
        {start_of_tick(0x10000), 1, 0},
        {start_of_tick(0x1800AF), 0x18, 0x00AF},    // the day's last tick
    };
    for (const auto& c : cases) {
        const bios_ticks ticks = bios_ticks_at(c.nanoseconds);
        EXPECT_EQ(ticks.high, c.high) << c.nanoseconds;
        EXPECT_EQ(ticks.low, c.low) << c.nanoseconds;
    }
}

TEST(bios_ticks, count_returns_to_zero_at_the_bios_midnight)
{
    EXPECT_EQ(count_of(bios_ticks_at(start_of_tick(bios_ticks_per_day))), 0u);
    // A day holds 1,573,042.7 ticks at this rate, so the BIOS's count wraps 2.7
    // ticks before the clock's midnight, as on a PC.
    EXPECT_EQ(count_of(bios_ticks_at(86400 * second)), 2u);
    EXPECT_EQ(count_of(bios_ticks_at(start_of_tick(bios_ticks_per_day + 5))), 5u);
    // Runs past midnight keep counting from the new day's count.
    EXPECT_EQ(count_of(bios_ticks_at(start_of_tick(2 * bios_ticks_per_day + 100))), 100u);
}

TEST(bios_ticks, next_tick_time_is_where_the_count_changes)
{
    for (const uint64_t tick : {0ull, 1ull, 17ull, 65535ull, 1000000ull}) {
        for (const uint64_t at : {start_of_tick(tick), start_of_tick(tick) + 1, start_of_tick(tick + 1) - 1}) {
            const uint64_t next = next_tick_time(at);
            EXPECT_EQ(next, start_of_tick(tick + 1)) << at;
            EXPECT_EQ(count_of(bios_ticks_at(next - 1)), tick) << at;
            EXPECT_EQ(count_of(bios_ticks_at(next)), tick + 1) << at;
        }
    }
}
}
