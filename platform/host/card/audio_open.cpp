/*
 * Chooses the sound output from a setting string. Empty, null or auto tries the sound server, then
 * ALSA, and falls back to silence with a notice. none gives no output without complaint. pulse,
 * alsa or a name ending in .wav opens just that target. audio_setting_failed tells whether the
 * last explicit choice could not be met; auto and none never count as failed.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "platform/host/card/audio_devices.h"

namespace {
bool last_setting_failed = false;

// Case-blind test of the last four characters, so a bare ".wav" also counts as a file name.
bool names_wav_file(const char* setting)
{
    const size_t length = strlen(setting);
    return length >= 4 && strcasecmp(setting + length - 4, ".wav") == 0;
}

// Tries the requested outputs in order, the sound server first, and stops at the first that opens.
std::unique_ptr<audio_out> open_live(bool try_pulse, bool try_alsa)
{
    if (try_pulse)
        if (auto out = audio_open_pulse())
            return out;
    if (try_alsa)
        if (auto out = audio_open_alsa())
            return out;
    return nullptr;
}
}

const char* audio_program_name()
{
    return program_invocation_short_name;
}

bool audio_setting_failed()
{
    return last_setting_failed;
}

std::unique_ptr<audio_out> audio_open(const char* setting)
{
    last_setting_failed = false;
    if (setting == nullptr || *setting == '\0' || strcasecmp(setting, "auto") == 0) {
        if (auto out = open_live(true, true))
            return out;
        // Asked for nothing in particular: the program goes on without sound.
        fprintf(stderr, "%s: no sound device (sound server or ALSA); playing silently\n",
                audio_program_name());
        return nullptr;
    }
    if (strcasecmp(setting, "none") == 0)
        return nullptr;

    std::unique_ptr<audio_out> out;
    if (strcasecmp(setting, "pulse") == 0) {
        out = open_live(true, false);
        if (!out)
            fprintf(stderr, "%s: VELTO_AUDIO=pulse: no sound server answers\n", audio_program_name());
    } else if (strcasecmp(setting, "alsa") == 0) {
        out = open_live(false, true);
        if (!out)
            fprintf(stderr, "%s: VELTO_AUDIO=alsa: the ALSA default device cannot be opened\n",
                    audio_program_name());
    } else if (names_wav_file(setting)) {
        out = audio_open_wav(setting);
    } else {
        fprintf(stderr, "%s: VELTO_AUDIO=%s is not understood; use auto, none, pulse, alsa or a file "
                "name ending in .wav\n", audio_program_name(), setting);
    }
    // Reached only for an explicit choice, so an unknown setting counts as failed as well.
    last_setting_failed = out == nullptr;
    return out;
}
