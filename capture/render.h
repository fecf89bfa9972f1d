#pragma once
// Plays a chip script through the emulated chip, handing the samples on in blocks.
#include <functional>

#include "capture/chip_script.h"
#include "chip/opl2.h"

using sample_sink = std::function<void(const int16_t* samples, size_t count)>;

// Starts from a freshly powered and reset chip.
void render_script(const chip_script& script, const sample_sink& sink);
