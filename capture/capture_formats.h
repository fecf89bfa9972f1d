#pragma once
// The capture formats beside the register log and VGM: DOSBox raw OPL captures
// (DRO), id Software music (IMF) and gzip-compressed VGM (VGZ); one entry that
// reads any of them, and writers that turn a chip script into each kind, so any
// capture converts to any other.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "capture/chip_script.h"

// DRO v0.1 and v2.0. Waits are milliseconds, placed on the chip's sample clock
// from the running total so they never drift. Writes to the second register set
// (an OPL3's bank 1 or a second chip) are refused, except the OPL2-compatible
// 0x104 = 0 and 0x105 = 0 which are dropped; C0 keeps only its OPL2 bits.
bool is_dro(std::string_view data);
bool read_dro(const std::string& file_name, std::string_view data, chip_script& script, std::string& error);

// IMF type 0 (units from offset 0) and type 1 (a 16-bit length first). The tick
// rate is not stored in the file: it comes from the title the music belongs to.
// Writes to register 0x00 (no effect on the chip; a filler for waits) are dropped.
constexpr uint32_t imf_default_tick_rate = 560;
constexpr uint32_t imf_max_tick_rate = 100000;
bool read_imf(const std::string& file_name, std::string_view data, uint32_t tick_rate, chip_script& script,
              std::string& error);

// VGZ: a whole VGM file compressed with gzip. Recognised by its content, not its name.
bool is_gzip(std::string_view data);
// Inflates a gzip stream into `out`; at most `limit` bytes are accepted.
constexpr size_t gzip_max_inflated = 256u << 20;
bool inflate_gzip(const std::string& file_name, std::string_view data, std::string& out, std::string& error,
                  size_t limit = gzip_max_inflated);

// Any capture: DRO, VGM and VGZ by their content, IMF by its name (.imf or
// .wlf: the format has no signature), anything else as a register log.
struct capture_options {
    uint32_t imf_tick_rate = imf_default_tick_rate;
};
bool read_capture(const std::string& file_name, std::string_view data, const capture_options& options,
                  chip_script& script, std::string& error);

// The kinds a chip script is written as, chosen by the output's extension.
enum class capture_kind { none, wav, vgm, register_log, dro, imf };
capture_kind capture_kind_of(const std::string& path);

// File images of a chip script. Timing is kept to the target's resolution:
// 44,100 Hz for VGM, 1 ms for DRO, one tick for IMF; each write lands at the
// position its exact time falls in, so errors never add up. `dropped` counts
// writes the format cannot hold (DRO: registers outside DOSBox's register map,
// such as the timer presets).
std::string register_log_image(const chip_script& script);
std::string vgm_image(const chip_script& script);
std::string dro_image(const chip_script& script, size_t& dropped);
std::string imf_image(const chip_script& script, uint32_t tick_rate);

// True when both names lead to one existing file.
bool same_file(const std::string& first, const std::string& second);
// A new empty file beside `path` (same folder, so a rename replaces `path`
// at once); its descriptor, or -1 with a message.
int create_temporary_beside(const std::string& path, std::string& temporary, std::string& error);
// Renames `temporary` over `path`; on failure the temporary file is removed.
bool move_into_place(const std::string& temporary, const std::string& path, std::string& error);
// Writes `bytes` to `path` through a temporary file in the same folder that is
// renamed over `path` only when everything was written, so a failure leaves
// nothing behind. Refuses to replace `protect` (the input) when it is the same file.
bool write_file_replacing(const std::string& path, std::string_view bytes, const std::string& protect,
                          std::string& error);
