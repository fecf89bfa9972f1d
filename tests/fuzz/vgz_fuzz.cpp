// VGZ under arbitrary bytes: zlib's inflate, then the VGM reader on what comes
// out. Damaged or cut streams are refused with the file and offset; a stream
// that inflates past the limit is refused before it is all in memory.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "capture/capture_formats.h"
#include "script_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string inflated;
    std::string error;
    constexpr size_t limit = 4u << 20;
    if (!inflate_gzip("fuzz.vgz", bytes, inflated, error, limit)) {
        if (error.rfind("fuzz.vgz: ", 0) != 0 || !inflated.empty())
            abort();
        return 0;
    }
    if (inflated.size() > limit)
        abort();
    chip_script script;
    if (!read_vgm("fuzz.vgz", inflated, script, error)) {
        if (error.rfind("fuzz.vgz: offset 0x", 0) != 0)
            abort();
        return 0;
    }
    check_accepted_script(script);
    return 0;
}
