#pragma once
// The instruments veltoplay lets you hear: the one sound of an instrument file
// (.INS) or the named sounds of a bank file (.BNK), read through the bank code.
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "bank/bank.h"

struct named_timbre {
    std::string name;
    // The 28 timbre values as the driver takes them (only the low bytes count).
    uint16_t values[timbre_value_count];
};

enum class instrument_file_kind { instrument, bank, other };

// What a file holds, by its name's ending (.INS, .BNK, any letter case) or,
// failing that, by the bank signature at its start (`head`: its first bytes).
instrument_file_kind instrument_kind_of(std::string_view path, std::string_view head);

// The name an instrument file gives its sound: the file name up to its first '.'.
std::string instrument_name_of(std::string_view path);

// Reads the instrument file's sound, or every sound of the bank in name order
// (only `only_name`'s when it is not empty, compared as the bank compares
// names). On failure returns false with a one-line message naming the file.
bool read_instruments(const std::string& path, instrument_file_kind kind, const std::string& only_name,
                      std::vector<named_timbre>& sounds, std::string& error);
