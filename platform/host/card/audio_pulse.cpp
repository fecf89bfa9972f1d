/*
 * A sound server output that never opens, so audio_open goes on to ALSA.
 */
#include "platform/host/card/audio_devices.h"

std::unique_ptr<audio_out> audio_open_pulse()
{
    return nullptr;
}
