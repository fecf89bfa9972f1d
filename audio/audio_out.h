#pragma once
// The one sound output of the host programs: a live device (the desktop's sound
// server or ALSA), a WAV file, or nowhere.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "chip/opl2.h"

// How much sound a live device keeps queued. A song rides over a busy machine
// on about 50 ms; a keyboard wants a note heard at once and keeps 20 ms: with
// less, the sound server lets gaps into the sound.
enum class audio_queue { song, keyboard };
constexpr uint32_t audio_queue_ms(audio_queue queue)
{
    return queue == audio_queue::keyboard ? 20 : 50;
}

class audio_out {
public:
    virtual ~audio_out() = default;
    // Mono 16-bit samples at opl2_sample_rate, in order. A live device may block
    // here while its buffer is full.
    virtual void write(const int16_t* samples, size_t count) = 0;
    // True for a live device: its playback position paces the clock.
    virtual bool live() const = 0;
    // For a live device, the number of samples it has played so far; for a file,
    // the number written. Never decreases.
    virtual uint64_t played() = 0;
    // Drains a live device or completes a file. Safe to call more than once.
    virtual void finish() = 0;
    // True once a file could not take every sample or could not be completed;
    // the cause has been told on standard error.
    virtual bool failed() const { return false; }
};

// Opens what VELTO_AUDIO says: "auto" (or unset or empty): the desktop's sound
// server, then ALSA, and when neither opens one line on standard error and
// nullptr: the program plays silently. "none": nullptr. "pulse" or "alsa": only
// that device. A path ending in ".wav" (any letter case): that file, 16-bit mono.
// Any other value: one line on standard error naming the accepted values, and
// nullptr.
std::unique_ptr<audio_out> audio_open(const char* setting, audio_queue queue = audio_queue::song);

// True when a VELTO_AUDIO value names a WAV file (it ends in ".wav", any case).
bool audio_names_wav_file(const char* setting);

// A 16-bit mono WAV file at opl2_sample_rate, whatever the path's ending; its
// header is kept valid while it is written. Prints one line on standard error
// and gives nullptr when the file cannot be created.
std::unique_ptr<audio_out> audio_open_wav(const char* path);

// True when the last audio_open returned nullptr because what its setting asked
// for cannot be had (a value not understood, a file that cannot be created, a
// named device that does not open). The message is already printed; the program
// ends with status 1.
bool audio_setting_failed();
