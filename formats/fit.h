#pragma once
// Fitting instruments to what a target format can hold. Nothing is dropped
// silently: every value that does not fit is named in the outcome. What is
// faithful follows the formats' own rules:
//   - a 4-operator instrument needs an OPL3: refused by the 2-operator formats;
//   - an OPL3 waveform (4-7) is refused by our bank and instrument files, which
//     the driver plays on the OPL2, unless folding (waveform & 3) is asked for;
//   - a double-voice instrument keeps its first voice where only one fits;
//   - OPL3 output bits of the connection register and unused waveform bits are
//     dropped for our files (the OPL2 ignores them);
//   - offsets, fixed notes, drums, delays and names a format has no room for
//     are dropped, each named.
#include <string>
#include <vector>

#include "formats/formats.h"

struct fit_options {
    bool fold_waveforms = false;
};

struct fit_outcome {
    bool refused = false;
    std::string reason;             // why it was refused
    std::vector<std::string> lost;  // what it lost to fit
};

// Changes `sound` to what `format` holds.
fit_outcome fit_instrument(instrument& sound, file_format format, const fit_options& options);

// The values of the whole set that `format` cannot hold; the set is changed to match.
std::vector<std::string> fit_set(instrument_set& set, file_format format);

// Room for a name in a format's name field (for ours, the bank name or file name).
size_t name_capacity(file_format format, const instrument& sound);
