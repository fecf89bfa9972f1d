#include "platform/posix/host_clock.h"
#include "platform/posix/host_exit.h"
#include "platform/posix/host_machine.h"
#include "platform/posix/stream_keyboard.h"

namespace {
// The key an unattended run presses when its time is up.
constexpr uint8_t unattended_stop_key = ' ';

// A key test with no key waiting waits for one until the tick count is about to
// change, so a program polling the keyboard and the clock wakes a few times a
// tick instead of spinning. Keys still end the wait at once; the upper bound
// keeps the card's sound fed.
constexpr uint64_t longest_key_wait_ns = 10'000'000;
constexpr uint64_t shortest_key_wait_ns = 1'000'000;

int key_wait_ms(uint64_t now)
{
    uint64_t wait = next_tick_time(now) - now;
    if (wait > longest_key_wait_ns)
        wait = longest_key_wait_ns;
    if (wait < shortest_key_wait_ns)
        wait = shortest_key_wait_ns;
    // Round up: poll wakes no earlier than asked, so the tick has changed by then.
    return static_cast<int>((wait + 999'999) / 1'000'000);
}

class terminal_machine final : public host_machine {
public:
    bios_ticks ticks() override
    {
        host_check_fatal_signal();
        host_clock& clock = host_current_clock();
        clock.poll_moment();
        return bios_ticks_at(clock.now());
    }

    uint8_t key_waiting() override
    {
        host_check_fatal_signal();
        host_clock& clock = host_current_clock();
        if (clock.unattended()) {
            clock.poll_moment();
            return stop_key_waiting(clock) ? 1 : 0;
        }
        const bool waiting = host_standard_keyboard().key_waiting(key_wait_ms(clock.now()));
        clock.poll_moment();
        return waiting ? 1 : 0;
    }

    uint8_t read_key() override
    {
        host_check_fatal_signal();
        host_clock& clock = host_current_clock();
        if (clock.unattended()) {
            // Waiting for a key lets the run's time pass until its stop key comes.
            while (!stop_key_read && !stop_key_waiting(clock))
                clock.poll_moment();
            if (stop_key_read)
                return key_after_end_of_input;
            stop_key_read = true;
            return unattended_stop_key;
        }
        return host_standard_keyboard().read_key();
    }

private:
    bool stop_key_waiting(host_clock& clock) { return !stop_key_read && clock.time_is_up(); }

    bool stop_key_read = false;
};
}

host_machine& host_terminal_machine()
{
    static terminal_machine machine;
    return machine;
}
