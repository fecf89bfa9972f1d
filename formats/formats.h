#pragma once
// Readers and writers of other instrument files and banks: SBI, IBK, OP2
// (DMX GENMIDI), WOPL and OPLI, between their bytes and an instrument_set.
//
// Readers check every size and count against the data before they read, and
// on damage give the byte offset and what is wrong. Writers write what they
// are given: fitting an instrument to what a format can hold (and saying what
// it lost) is fit.h's job, and placing a bank's instruments in its program
// slots is theirs, with a note for each one that could not keep its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/instrument.h"

enum class file_format : uint8_t { ins, bnk, sbi, ibk, op2, wopl, opli };

struct format_description {
    file_format format;
    const char* extension;  // with its dot, upper case
    const char* name;       // as --to takes it, lower case
    bool holds_many;        // a bank rather than a single-instrument file
};

inline constexpr format_description format_table[] = {
    {file_format::ins, ".INS", "ins", false},  {file_format::bnk, ".BNK", "bnk", true},
    {file_format::sbi, ".SBI", "sbi", false},  {file_format::ibk, ".IBK", "ibk", true},
    {file_format::op2, ".OP2", "op2", true},   {file_format::wopl, ".WOPL", "wopl", true},
    {file_format::opli, ".OPLI", "opli", false},
};

const format_description& describe(file_format format);
// The format named by a path's extension, letter case ignored. false for none.
bool format_of_path(const std::string& path, file_format& format);
// The format named on the command line ("sbi", "SBI", ".sbi").
bool format_of_name(const std::string& name, file_format& format);

// Fixed sizes and limits of the formats.
constexpr size_t sbi_size = 52;
constexpr size_t sbi_shortest = 47;       // through the feedback/connection byte
constexpr size_t sbi_four_op_size = 60;
constexpr size_t sbi_four_op_shortest = 58;  // the last two bytes are unused
constexpr size_t ibk_size = 3204;
constexpr size_t ibk_slots = 128;
constexpr size_t op2_size = 11908;
constexpr size_t op2_entries = 175;
constexpr size_t op2_first_drum_entry = 128;
constexpr uint8_t op2_first_drum_note = 35;  // entry 128
constexpr size_t opli_size = 76;
constexpr uint16_t wopl_newest_version = 3;
constexpr size_t wopl_programs = 128;
constexpr size_t wopl_header_size = 19;

// Name field capacities (characters; a name that fills its field has no terminator).
constexpr size_t sbi_name_capacity = 32;
constexpr size_t sbi_four_op_name_capacity = 25;  // the rest of the field carries other values in 4-operator files
constexpr size_t ibk_name_capacity = 8;
constexpr size_t op2_name_capacity = 31;
constexpr size_t wopl_name_capacity = 32;

// The bank a WOPL writer makes where the set names none: no name, MIDI bank
// numbers counting up from 0 (LSB first), so that each bank can be chosen.
program_bank numbered_bank(size_t index);

// Readers. true and the instruments added to `set`, or false and `error`.
bool read_sbi(const uint8_t* data, size_t size, instrument_set& set, format_error& error);
bool read_ibk(const uint8_t* data, size_t size, instrument_set& set, format_error& error);
bool read_op2(const uint8_t* data, size_t size, instrument_set& set, format_error& error);
bool read_wopl(const uint8_t* data, size_t size, instrument_set& set, format_error& error);
bool read_opli(const uint8_t* data, size_t size, instrument_set& set, format_error& error);

// What a bank writer did with an instrument it could not put at its place.
struct placement_note {
    size_t instrument_index;
    std::string what;
    bool skipped;  // left out altogether (the bank is full)
};

// Writers. The single-instrument ones take an instrument already fitted to the format.
std::vector<uint8_t> write_sbi(const instrument& sound);
std::vector<uint8_t> write_opli(const instrument& sound);
std::vector<uint8_t> write_ibk(const instrument_set& set, std::vector<placement_note>& notes);
std::vector<uint8_t> write_op2(const instrument_set& set, std::vector<placement_note>& notes);
std::vector<uint8_t> write_wopl(const instrument_set& set, std::vector<placement_note>& notes);
