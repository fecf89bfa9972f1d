// OPLI files from outside: refused with an offset, or read, written and read back unchanged.
#include "tests/fuzz/format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return format_fuzz::run(file_format::opli, read_opli, data, size);
}
