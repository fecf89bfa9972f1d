// IMF reader under arbitrary bytes, at the three tick rates titles use: the
// first byte picks the rate, the rest is the file.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "capture/capture_formats.h"
#include "script_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    constexpr uint32_t rates[] = {280, 560, 700};
    const uint32_t rate = rates[data[0] % 3];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    chip_script script;
    std::string error;
    if (!read_imf("fuzz.imf", bytes, rate, script, error)) {
        if (error.rfind("fuzz.imf: offset 0x", 0) != 0)
            abort();
        return 0;
    }
    check_accepted_script(script);
    return 0;
}
