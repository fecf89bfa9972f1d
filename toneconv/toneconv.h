#pragma once
// toneconv: converts instrument files and banks between our formats (.INS,
// .BNK) and the SBI, IBK, OP2, WOPL and OPLI formats, by each name's extension.
#include <ostream>
#include <string>
#include <vector>

#include "formats/formats.h"

// Runs the command line (arguments after the program name); messages go to
// `messages`. 0 when everything was converted whole, 1 when anything was lost,
// skipped or refused, or on any error.
int toneconv_run(int argument_count, const char* const* arguments, std::ostream& messages);

// What reading an input gave: the instruments, and what was lost on the way in.
struct input_result {
    bool ok = false;
    instrument_set set;
    std::vector<std::string> lost;  // "NAME: what" lines
    std::vector<std::string> listing;  // what was read, shown as it is and no loss
    std::string error;              // on failure: the whole message (naming the file and the offset)
};

// One kind of input toneconv takes: instrument files and banks by extension;
// other kinds (captures of music) plug in beside it with their own row.
struct input_kind {
    bool (*accepts)(const std::string& path);
    input_result (*read)(const std::string& path);
};

// Instrument files and banks of every format, by extension.
bool accepts_instrument_file(const std::string& path);
input_result read_instrument_file(const std::string& path);

// Captures of music (.VGM .VGZ .DRO .IMF .WLF and register logs .LOG): every
// distinct sound the capture keys, grabbed as an instrument (capture/grab.h),
// with a listing line for each.
bool accepts_capture(const std::string& path);
input_result read_capture_file(const std::string& path);

// Our banks and instrument files, through the bank code.
input_result read_bank_file(const std::string& path);
input_result read_ins_file(const std::string& path);

// Writes `set` into a new bank at `path`, through the bank code. Names must be
// 1 to 8 characters and distinct in the bank's name order; at most
// bank_max_entries instruments. Empty on success,
// else the message.
std::string write_bank_file(const std::string& path, const instrument_set& set);
// The 80-byte instrument file image for one instrument, as tonekit writes it.
std::vector<uint8_t> ins_file_image(const instrument& sound);
