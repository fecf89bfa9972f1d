/*
 * Turns a VELTO_AUDIO setting into one output. Empty, unset or "auto" tries the sound server and
 * then ALSA through open_live, and settles for silence when neither opens. "pulse" and "alsa" try
 * one device only, and a ".wav" ending hands the path to audio_open_wav. Each outcome sets the
 * failure flag that audio_setting_failed reports, so that query only means something after an
 * audio_open call.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "audio/devices.h"

namespace {
// Cleared when each audio_open starts and set only at its end for named choices, so "auto" and
// "none" leave it false even though they can return nullptr.
bool last_setting_failed = false;

// The sound server first, then ALSA. When nothing opens, `why_not` says why in
// a few words.
std::unique_ptr<audio_out> open_live(bool try_pulse, bool try_alsa, audio_queue queue, const char** why_not)
{
    *why_not = "no sound device (sound server or ALSA)";
    if (try_pulse) {
        bool server_stuck = false;
        if (auto out = audio_open_pulse(&server_stuck, queue))
            return out;
        // ALSA's default device usually leads to that same server, and would
        // wait on it for ever.
        if (server_stuck) {
            *why_not = "the sound server does not answer";
            return nullptr;
        }
        *why_not = "no sound server answers";
    }
    if (try_alsa) {
        if (auto out = audio_open_alsa(queue))
            return out;
        *why_not = try_pulse ? "no sound device (sound server or ALSA)" : "the ALSA default device does not open";
    }
    return nullptr;
}
}

bool audio_names_wav_file(const char* setting)
{
    const size_t length = strlen(setting);
    // The length test keeps the suffix pointer inside the string: "a.WAV" (5) and ".wav" (4)
    // match, "wav" (3) does not.
    return length >= 4 && strcasecmp(setting + length - 4, ".wav") == 0;
}

const char* audio_program_name()
{
    return program_invocation_short_name;
}

bool audio_setting_failed()
{
    return last_setting_failed;
}

std::unique_ptr<audio_out> audio_open(const char* setting, audio_queue queue)
{
    last_setting_failed = false;
    const char* why_not = nullptr;
    // A null setting is caught here, before any strcasecmp could read it.
    if (setting == nullptr || *setting == '\0' || strcasecmp(setting, "auto") == 0) {
        if (auto out = open_live(true, true, queue, &why_not))
            return out;
        // Asked for nothing in particular: the program goes on without sound.
        fprintf(stderr, "%s: %s; playing silently\n", audio_program_name(), why_not);
        return nullptr;
    }
    if (strcasecmp(setting, "none") == 0)
        return nullptr;

    std::unique_ptr<audio_out> out;
    const bool pulse = strcasecmp(setting, "pulse") == 0;
    if (pulse || strcasecmp(setting, "alsa") == 0) {
        // "pulse" gives (true, false) and "alsa" gives (false, true), so why_not names the one
        // device that was tried.
        out = open_live(pulse, !pulse, queue, &why_not);
        if (!out)
            fprintf(stderr, "%s: VELTO_AUDIO=%s: %s\n", audio_program_name(), setting, why_not);
    } else if (audio_names_wav_file(setting)) {
        out = audio_open_wav(setting);
    } else {
        fprintf(stderr, "%s: VELTO_AUDIO=%s is not understood; use auto, none, pulse, alsa or a file "
                "name ending in .wav\n", audio_program_name(), setting);
    }
    last_setting_failed = out == nullptr;
    return out;
}
