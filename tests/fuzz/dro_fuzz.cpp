// DRO reader under arbitrary bytes: accept or refuse with the file and offset,
// never read outside the file; accepted captures play through the chip.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "capture/capture_formats.h"
#include "script_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    chip_script script;
    std::string error;
    if (!read_dro("fuzz.dro", bytes, script, error)) {
        if (error.rfind("fuzz.dro: offset 0x", 0) != 0)
            abort();
        return 0;
    }
    check_accepted_script(script);
    return 0;
}
