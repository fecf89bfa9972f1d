// Register log reader under arbitrary text: it must accept or refuse with a
// message, and what it accepts must add up and play through the chip.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "script_checks.h"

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
    check_accepted_script(script);
    return 0;
}
