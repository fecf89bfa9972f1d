#pragma once
// Shared body of the format fuzz targets: a reader must refuse damage with an
// offset inside the data, and whatever it accepts must fit its own format with
// nothing lost, and write to bytes that read back and write again unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/fit.h"
#include "formats/formats.h"

namespace format_fuzz {
using reader = bool (*)(const uint8_t*, size_t, instrument_set&, format_error&);

inline std::vector<uint8_t> write_as(file_format format, const instrument_set& set)
{
    std::vector<placement_note> notes;
    switch (format) {
    case file_format::sbi: return write_sbi(set.instruments.at(0));
    case file_format::opli: return write_opli(set.instruments.at(0));
    case file_format::ibk: return write_ibk(set, notes);
    case file_format::op2: return write_op2(set, notes);
    default: return write_wopl(set, notes);
    }
}

// Fits every instrument to the format it came from; true when nothing was lost or refused.
inline bool fits_whole(instrument_set& set, file_format format)
{
    if (!fit_set(set, format).empty())
        return false;
    for (instrument& sound : set.instruments) {
        const fit_outcome outcome = fit_instrument(sound, format, fit_options{});
        if (outcome.refused || !outcome.lost.empty())
            return false;
    }
    return true;
}

inline int run(file_format format, reader read, const uint8_t* data, size_t size)
{
    instrument_set set;
    format_error error;
    if (!read(data, size, set, error)) {
        if (error.offset > size || error.what.empty())
            std::abort();
        return 0;
    }
    fits_whole(set, format);  // quirks a writer puts right may show here; the written file must not have any
    const std::vector<uint8_t> first = write_as(format, set);
    instrument_set again;
    if (!read(first.data(), first.size(), again, error))
        std::abort();
    if (!fits_whole(again, format))
        std::abort();
    if (write_as(format, again) != first)
        std::abort();
    return 0;
}
}
