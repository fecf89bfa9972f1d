#include <alsa/asoundlib.h>
#include <errno.h>
#include <time.h>

#include <vector>

#include "audio/devices.h"
#include "audio/stand_in.h"

namespace {
// No wait on the device is unbounded: a buffer that does not drain for this
// long means the device is stuck, and the final drain waits no longer either.
constexpr int patience_ms = 2000;

// ALSA reports every failed open on standard error by itself; the caller
// prints the one line that matters.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Devices given up on stay listed here for the rest of the run (and the list
// is never destroyed), so that they are still owned, if never closed.
std::vector<snd_pcm_t*>* const abandoned_devices = new std::vector<snd_pcm_t*>;

// The device is kept in non-blocking mode so that every wait on it is one
// bounded snd_pcm_wait.
class alsa_device final : public audio_out {
public:
    alsa_device(snd_pcm_t* pcm, audio_queue queue) : pcm(pcm), queue(queue) {}
    ~alsa_device() override { finish(); }

    void write(const int16_t* samples, size_t count) override
    {
        if (finished)
            return;
        while (pcm && count > 0) {
            const snd_pcm_sframes_t done = snd_pcm_writei(pcm, samples, count);
            if (done >= 0) {
                samples += done;
                count -= size_t(done);
                written += uint64_t(done);
            } else if (done == -EAGAIN) {
                // The buffer is full: waiting here is what paces the program.
                if (snd_pcm_wait(pcm, patience_ms) == 0)
                    give_up();
            } else if (snd_pcm_recover(pcm, int(done), 1) < 0) {
                give_up();
            }
        }
        if (count > 0) {
            written += count;
            stand_in.write(count, uint64_t(opl2_sample_rate) * audio_queue_ms(queue) / 1000);
        }
    }

    bool live() const override { return true; }

    uint64_t played() override
    {
        // Once finished, or with nothing queued (an underrun too), all that
        // was written has sounded.
        uint64_t position = written;
        snd_pcm_sframes_t queued = 0;
        if (!finished && stand_in.active())
            position = stand_in.played();
        else if (!finished && pcm && snd_pcm_delay(pcm, &queued) == 0 && queued > 0)
            position = written > uint64_t(queued) ? written - uint64_t(queued) : 0;
        if (position > last_played)
            last_played = position;
        return last_played;
    }

    void finish() override
    {
        if (finished)
            return;
        finished = true;
        if (!pcm)
            return;
        // Let what is queued sound out, no longer than the queue lasts and a margin.
        snd_pcm_sframes_t queued = 0;
        if (snd_pcm_delay(pcm, &queued) == 0 && queued > 0) {
            uint64_t wait_ms = uint64_t(queued) * 1000 / opl2_sample_rate + 20;
            if (wait_ms > uint64_t(patience_ms))
                wait_ms = patience_ms;
            const timespec pause{time_t(wait_ms / 1000), long(wait_ms % 1000) * 1000000};
            nanosleep(&pause, nullptr);
        }
        close_device();
    }

private:
    // The device is gone or stuck: the rest of the run goes on silently at the
    // same pace. Its handle is left open, since closing a stuck device (one that
    // leads to a sound server that stopped answering) waits on it for ever.
    void give_up()
    {
        stand_in.start(played(), written);
        abandoned_devices->push_back(pcm);
        pcm = nullptr;
    }

    void close_device()
    {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
        pcm = nullptr;
    }

    snd_pcm_t* pcm;
    audio_queue queue;
    bool finished = false;
    uint64_t written = 0;
    uint64_t last_played = 0;
    audio_stand_in stand_in;
};
}

std::unique_ptr<audio_out> audio_open_alsa(audio_queue queue)
{
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking so that a device held by another program fails
    // at once rather than waiting for it.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    // The plug layer resamples the chip's rate to whatever the hardware takes.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, opl2_sample_rate,
                           1, audio_queue_ms(queue) * 1000) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<alsa_device>(pcm, queue);
}
