#include "card/card_clock.h"

#include "audio/audio_out.h"

namespace {
// A device that has not moved for this long is waiting to be filled before it
// starts (or has stalled): the chip then renders on with the real clock, never
// more than live_most_ahead_ns ahead of the device, so that a key still stops
// the sound at once when the device is slow to take it.
constexpr uint64_t live_stall_ns = 40'000'000;
constexpr uint64_t live_most_ahead_ns = 200'000'000;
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

uint64_t live_lead_ns(audio_queue queue)
{
    return audio_queue_ms(queue) * 3 / 5 * 1'000'000;
}

live_card_clock::live_card_clock(card_bus& bus, audio_out& device, uint64_t lead_ns)
    : bus(bus), device(device), lead_ns(lead_ns)
{
    start_of_day = host_real_clock().now();
    last_look_real = monotonic_ns();
    last_move_real = last_look_real;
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
    const uint64_t played_ns = card_time_of_samples(device.played());
    const uint64_t real_now = monotonic_ns();
    if (played_ns != played_ns_at_look)
        last_move_real = real_now;
    played_ns_at_look = played_ns;
    uint64_t target = played_ns + lead_ns;
    if (real_now - last_move_real >= live_stall_ns) {
        uint64_t by_real_clock = bus.bus_time() + (real_now - last_look_real);
        if (by_real_clock > played_ns + live_most_ahead_ns)
            by_real_clock = played_ns + live_most_ahead_ns;
        if (by_real_clock > target)
            target = by_real_clock;
    }
    last_look_real = real_now;
    bus.advance_to(target);
    bus.flush_audio();
    bus_time_at_look = bus.bus_time();
}

void virtual_card_clock::poll_moment()
{
    bus.advance_to(bus.bus_time() + virtual_poll_ns);
    bus.flush_audio();
}
