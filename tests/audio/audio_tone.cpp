// Plays a sine through the output VELTO_AUDIO names, the way the card's host
// feeds it (small pieces, blocking when the device is full), and reports how far
// the played position trails what was written: the latency a listener hears.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <vector>

#include "audio/audio_out.h"

namespace {
double seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: audio_tone FREQUENCY_HZ SECONDS\n");
        return 2;
    }
    const double frequency = atof(argv[1]);
    const double seconds = atof(argv[2]);
    if (!(frequency > 0 && frequency < opl2_sample_rate / 2.0) || !(seconds > 0 && seconds < 3600)) {
        fprintf(stderr, "audio_tone: frequency or duration out of range\n");
        return 2;
    }
    auto out = audio_open(getenv("VELTO_AUDIO"));
    if (!out)
        return 1;

    constexpr size_t piece = 200;  // about 4 ms, a little less than between two driver writes
    const uint64_t total = uint64_t(seconds * opl2_sample_rate);
    std::vector<int16_t> samples(piece);
    double phase = 0;
    const double step = 2 * M_PI * frequency / opl2_sample_rate;
    uint64_t written = 0;
    uint64_t last_played = 0;
    double trail_sum = 0;
    uint64_t trail_max = 0;
    uint64_t trail_count = 0;
    bool monotonic = true;
    const double start = seconds_now();
    while (written < total) {
        for (auto& sample : samples) {
            sample = int16_t(lrint(12000 * sin(phase)));
            phase = fmod(phase + step, 2 * M_PI);
        }
        out->write(samples.data(), piece);
        written += piece;
        const uint64_t played = out->played();
        monotonic = monotonic && played >= last_played && played <= written;
        last_played = played;
        // Once the device runs, what it has not yet played is what is queued.
        if (written > opl2_sample_rate / 2) {
            const uint64_t trail = written - played;
            trail_sum += double(trail);
            trail_max = trail > trail_max ? trail : trail_max;
            ++trail_count;
        }
    }
    const double feeding = seconds_now() - start;
    out->finish();
    const double finishing = seconds_now() - start - feeding;
    // After finishing, everything written counts as played: the clock has caught up.
    const uint64_t played_after_finish = out->played();
    printf("live=%d written=%llu played_after_finish=%llu monotonic=%d\n", out->live() ? 1 : 0,
           (unsigned long long)written, (unsigned long long)played_after_finish, monotonic ? 1 : 0);
    printf("feeding_seconds=%.3f audio_seconds=%.3f finish_ms=%.1f\n", feeding, double(written) / opl2_sample_rate,
           finishing * 1000);
    if (trail_count)
        printf("latency_ms_mean=%.1f latency_ms_max=%.1f\n", trail_sum / double(trail_count) * 1000 / opl2_sample_rate,
               double(trail_max) * 1000 / opl2_sample_rate);
    return monotonic && played_after_finish == written ? 0 : 1;
}
