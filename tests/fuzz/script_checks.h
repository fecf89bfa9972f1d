#pragma once
// What every accepted chip script must satisfy, whichever reader made it: its waits
// add up to its length, and a short one plays through the chip to that length.
#include <stdint.h>
#include <stdlib.h>

#include "capture/chip_script.h"
#include "capture/render.h"

inline void check_accepted_script(const chip_script& script)
{
    uint64_t waits = 0;
    for (const chip_command& command : script.commands)
        waits += command.wait_samples;
    if (waits != script.total_samples)
        abort();
    // Short scripts also play, so arbitrary register traffic reaches the chip.
    if (script.total_samples <= 20000) {
        uint64_t rendered = 0;
        render_script(script, [&](const int16_t*, size_t count) { rendered += count; });
        if (rendered != script.total_samples)
            abort();
    }
}
