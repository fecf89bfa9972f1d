#pragma once
// The clocks that pace a run on the card: the tick counter and the bus time
// must agree, or the song's timing and its sound drift apart.
#include <stdint.h>

#include "card/card_bus.h"
#include "platform/posix/host_clock.h"

class audio_out;
enum class audio_queue;

// How far ahead of a live device's playing position the chip renders: less than
// the device's own queue so that handing samples over never blocks, enough to
// ride over a late look at the clock. 30 ms for songs, 12 ms for a keyboard.
uint64_t live_lead_ns(audio_queue queue);

// No live device: the tick counter follows the real clock, and the bus time is
// kept at least at the time since the run began, so the sound and the capture
// run on the real timeline.
class real_time_card_clock final : public host_clock {
public:
    explicit real_time_card_clock(card_bus& bus);
    uint64_t now() override;
    void poll_moment() override;

private:
    card_bus& bus;
    uint64_t start = 0;
};

// A live device paces the run: the tick counter follows what the device has
// played (plus the bus time of the accesses since the last look), and the chip
// renders a little ahead of it.
class live_card_clock final : public host_clock {
public:
    // The chip renders `lead_ns` ahead of what the device has played.
    live_card_clock(card_bus& bus, audio_out& device, uint64_t lead_ns);
    uint64_t now() override;
    void poll_moment() override;

private:
    card_bus& bus;
    audio_out& device;
    uint64_t lead_ns;
    uint64_t start_of_day = 0;
    uint64_t last_look_real = 0;
    uint64_t last_move_real = 0;
    uint64_t bus_time_at_look = 0;
    uint64_t played_ns_at_look = 0;
    uint64_t latest = 0;
};

// An unattended run: time is the bus time alone, starting at midnight; every key
// test and tick read lets a millisecond pass. The run's time is up after
// `stop_after_ns`.
class virtual_card_clock final : public host_clock {
public:
    virtual_card_clock(card_bus& bus, uint64_t stop_after_ns) : bus(bus), stop_after_ns(stop_after_ns) {}
    uint64_t now() override { return bus.bus_time(); }
    void poll_moment() override;
    bool unattended() const override { return true; }
    bool time_is_up() override { return bus.bus_time() >= stop_after_ns; }

private:
    card_bus& bus;
    uint64_t stop_after_ns;
};

constexpr uint64_t virtual_poll_ns = 1'000'000;
