#include "platform/host/card/card_clock.h"

#include <time.h>

#include "platform/host/card/audio_out.h"

namespace {
// How far ahead of the device's playing position the chip renders: enough to
// ride over a late look at the clock, short enough that a key stops the sound
// at once.
constexpr uint64_t live_lead_ns = 60'000'000;
// While a device has not started playing (it waits for its buffer to fill) or
// plays slower than the real clock, the chip renders on with the real clock, but
// never more than this far ahead of the device.
constexpr uint64_t live_most_ahead_ns = 1'000'000'000;

uint64_t monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * nanoseconds_per_second + static_cast<uint64_t>(now.tv_nsec);
}
}

real_time_card_clock::real_time_card_clock(card_bus& bus) : bus(bus)
{
    start = host_real_clock().now();
}

uint64_t real_time_card_clock::now()
{
    return host_real_clock().now();
}

void real_time_card_clock::poll_moment()
{
    bus.advance_to(host_real_clock().now() - start);
    bus.flush_audio();
}

live_card_clock::live_card_clock(card_bus& bus, audio_out& device) : bus(bus), device(device)
{
    start_of_day = host_real_clock().now();
    real_start = monotonic_ns();
    latest = start_of_day;
}

uint64_t live_card_clock::now()
{
    const uint64_t accesses_since = bus.bus_time() - bus_time_at_look;
    const uint64_t time = start_of_day + played_ns_at_look + accesses_since;
    // The count never runs back when a look at the device finds it behind the
    // accesses counted since the last look.
    if (time > latest)
        latest = time;
    return latest;
}

void live_card_clock::poll_moment()
{
    played_ns_at_look = card_time_of_samples(device.played());
    const uint64_t real_elapsed = monotonic_ns() - real_start;
    uint64_t target = played_ns_at_look + live_lead_ns;
    const uint64_t real_limit = played_ns_at_look + live_most_ahead_ns;
    const uint64_t by_real_clock = real_elapsed < real_limit ? real_elapsed : real_limit;
    if (by_real_clock > target)
        target = by_real_clock;
    bus.advance_to(target);
    bus.flush_audio();
    bus_time_at_look = bus.bus_time();
}

void virtual_card_clock::poll_moment()
{
    bus.advance_to(bus.bus_time() + virtual_poll_ns);
    bus.flush_audio();
}
