#pragma once
// Puts a bank's instruments into the numbered slots of a fixed-size bank:
// first every instrument that has a place of its own there, then the rest in
// the first free slot of their range. An instrument that had a place but has
// to move, or that finds no free slot, gets a note.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "formats/formats.h"

struct slot_range {
    size_t first;
    size_t end;
};

// natural_slot: the instrument's own slot, or -1 for none in this bank.
std::vector<const instrument*> place_in_slots(const std::vector<instrument>& instruments, size_t slot_count,
                                              const std::function<long(const instrument&)>& natural_slot,
                                              const std::function<slot_range(const instrument&)>& free_range,
                                              const char* slot_word, std::vector<placement_note>& notes);

// How an instrument's place reads in a message: "melodic bank 0, program 5".
std::string describe_place(const instrument& sound);
