#include <alsa/asoundlib.h>

#include "platform/host/card/audio_devices.h"

namespace {
constexpr unsigned buffer_microseconds = 50000;

// ALSA reports every failed open on standard error by itself; the caller
// prints the one line that matters.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

class alsa_device final : public audio_out {
public:
    explicit alsa_device(snd_pcm_t* pcm) : pcm(pcm) {}
    ~alsa_device() override { finish(); }

    void write(const int16_t* samples, size_t count) override
    {
        written += count;
        while (pcm && count > 0) {
            const snd_pcm_sframes_t done = snd_pcm_writei(pcm, samples, count);
            if (done >= 0) {
                samples += done;
                count -= size_t(done);
            } else if (snd_pcm_recover(pcm, int(done), 1) < 0) {
                // The device is gone: the rest of the run is silent.
                close_device();
            }
        }
    }

    bool live() const override { return true; }

    uint64_t played() override
    {
        snd_pcm_sframes_t queued = 0;
        if (pcm && snd_pcm_delay(pcm, &queued) == 0 && queued > 0) {
            const uint64_t queued_samples = uint64_t(queued);
            const uint64_t position = written > queued_samples ? written - queued_samples : 0;
            if (position > last_played)
                last_played = position;
        } else {
            // Nothing queued (an underrun, or a closed device): all of it has sounded.
            last_played = written;
        }
        return last_played;
    }

    void finish() override
    {
        if (!pcm)
            return;
        snd_pcm_drain(pcm);
        close_device();
    }

private:
    void close_device()
    {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }

    snd_pcm_t* pcm;
    uint64_t written = 0;
    uint64_t last_played = 0;
};
}

std::unique_ptr<audio_out> audio_open_alsa()
{
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking so that a device held by another program fails
    // at once rather than waiting for it; writes then block to pace the program.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    // The plug layer resamples the chip's rate to whatever the hardware takes.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, card_sample_rate,
                           1, buffer_microseconds) < 0
        || snd_pcm_nonblock(pcm, 0) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::make_unique<alsa_device>(pcm);
}
