#pragma once
// Stands in for a live device that went away in the middle of a run: it "plays"
// in real time, so the program keeps its tempo, silently, instead of racing
// ahead or waiting for a position that never moves.
#include <stdint.h>
#include <time.h>

#include "audio/audio_out.h"
#include "platform/posix/host_clock.h"

class audio_stand_in {
public:
    // From here on the clock runs from `played`, the position the device reached.
    void start(uint64_t played, uint64_t written)
    {
        running = true;
        start_position = played;
        written_total = written;
        start_ns = monotonic_ns();
    }
    bool active() const { return running; }

    // Blocks while more than `queue_limit` samples wait to be "played", as the device did.
    void write(size_t count, uint64_t queue_limit)
    {
        written_total += count;
        const uint64_t position = clock_position();
        if (written_total > position + queue_limit) {
            uint64_t ahead = written_total - position - queue_limit;
            if (ahead > opl2_sample_rate)
                ahead = opl2_sample_rate;  // a second at a time; the next write waits again
            const uint64_t nanoseconds = ahead * 1000000000ull / opl2_sample_rate;
            const timespec pause{time_t(nanoseconds / 1000000000ull), long(nanoseconds % 1000000000ull)};
            nanosleep(&pause, nullptr);
        }
    }

    uint64_t played() const
    {
        const uint64_t position = clock_position();
        return position < written_total ? position : written_total;
    }

private:
    uint64_t clock_position() const
    {
        // Whole seconds and the nanoseconds beyond apart, so that no product overflows.
        const uint64_t elapsed = monotonic_ns() - start_ns;
        return start_position + elapsed / 1000000000ull * opl2_sample_rate +
               elapsed % 1000000000ull * opl2_sample_rate / 1000000000ull;
    }

    bool running = false;
    uint64_t start_position = 0;
    uint64_t written_total = 0;
    uint64_t start_ns = 0;
};
