// Register log reader under arbitrary text: it must accept or refuse with a
// message, and what it accepts must add up and play through the chip.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "veltoplay/chip_script.h"
#include "veltoplay/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    chip_script script;
    std::string error;
    if (!read_register_log("fuzz.log", text, script, error)) {
        if (error.rfind("fuzz.log:", 0) != 0)
            abort();
        return 0;
    }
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
    return 0;
}
