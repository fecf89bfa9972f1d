#pragma once
// Captures read back: the register writes of a register log or a VGM file and
// the chip samples between them, as a script the chip can render.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

#include "chip/opl2.h"

struct chip_command {
    uint32_t wait_samples;  // samples at the chip's rate that pass before the write
    uint8_t reg;
    uint8_t value;
    bool write;             // false: only the wait (the script's tail)
};

struct chip_script {
    std::vector<chip_command> commands;
    uint64_t total_samples = 0;
    // Something the listener should know although the file plays (empty when all is well).
    std::string warning;
};

// Text from a file or a command line as it may be shown in a message: at most
// `longest` characters (then "..."), with control bytes and bytes beyond ASCII
// written as \xHH. File names are shown whole, words from a file cut short.
constexpr size_t excerpt_length = 40;
std::string text_excerpt(std::string_view text, size_t longest = excerpt_length);
inline std::string file_name_shown(std::string_view name)
{
    return text_excerpt(name, name.size());
}

// Longest script accepted: two hours at the chip's rate. A longer one is
// treated as hostile rather than rendered into gigabytes.
constexpr uint64_t chip_script_max_samples = 2ull * 3600 * opl2_sample_rate;

// Register log: one command a line, `w RR VV` (hex) writes, `s N` (decimal)
// lets N samples pass, `#` starts a comment. On failure `error` names the file
// and the line.
bool read_register_log(const std::string& file_name, std::string_view text, chip_script& script,
                       std::string& error);

// VGM: the YM3812 writes (0x5A) and the waits, resampled from 44,100 Hz to the
// chip's clock / 72 without drift. YMF262 writes (0x5E, 0x5F) play while they
// keep to what the YM3812 has (see opl2_target.h), and refuse the file when
// they do not. Other chips' commands are skipped; a file
// with no YM3812 write at all is refused, and one whose header gives the
// YM3812 no clock plays with a warning. On failure `error` names the file and
// the byte offset.
bool read_vgm(const std::string& file_name, std::string_view data, chip_script& script, std::string& error);

// True when the data starts with the VGM signature.
bool is_vgm(std::string_view data);
