#pragma once
// The outputs behind audio_open, each opened by its own file.
#include <memory>

#include "audio/audio_out.h"

// The desktop's sound server; quiet when there is none. `server_stuck` tells
// a server that took the connection and then did not answer in time.
std::unique_ptr<audio_out> audio_open_pulse(bool* server_stuck, audio_queue queue);
// ALSA's "default" device; quiet when it cannot be opened.
std::unique_ptr<audio_out> audio_open_alsa(audio_queue queue);

// The running program's name, for the start of messages.
const char* audio_program_name();
