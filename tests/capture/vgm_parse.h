/*
 * Turns the bytes of a VGM file, as read_file_bytes loads them, into a vgm_file. vgm_parse first
 * checks the signature and reads the header fields. It then checks the end-of-file offset against
 * the real length. Finally it walks the commands from the data offset, keeping a running sample
 * count that stamps each write. Any failure sets problem and returns early, leaving whatever was
 * read so far, so callers check that problem is empty before trusting the other fields.
 */
#pragma once
// Reads a YM3812 VGM file back into its register writes, each with the sample
// position (44,100 Hz) at which it happens, checking the header on the way.
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "capture/vgm.h"

struct vgm_write {
    uint64_t sample;
    uint8_t reg;
    uint8_t value;
};

struct vgm_file {
    uint32_t version = 0;
    uint32_t eof_offset = 0;
    uint32_t total_samples = 0;
    // The header stores this offset relative to its own field, and vgm_parse adds the field's
    // position to it.
    uint32_t data_offset = 0;   // absolute
    uint32_t ym3812_clock = 0;
    uint64_t samples_at_end = 0;  // sum of every wait up to the end mark
    bool ended = false;         // the data ends with 0x66
    std::vector<vgm_write> writes;
    std::string problem;        // empty when the file reads cleanly
};

// Reads four bytes little-endian with no bounds check. The size check in vgm_parse covers reads
// only up to vgm_field_ym3812_clock + 4.
inline uint32_t vgm_le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline vgm_file vgm_parse(const std::vector<uint8_t>& bytes)
{
    vgm_file file;
    // The length is checked first so that the four signature bytes and the header fields exist
    // before they are read.
    if (bytes.size() < vgm_field_ym3812_clock + 4 || std::string(bytes.begin(), bytes.begin() + 4) != vgm_signature) {
        file.problem = "no VGM header";
        return file;
    }
    file.eof_offset = vgm_le32(bytes, vgm_field_eof_offset);
    file.version = vgm_le32(bytes, vgm_field_version);
    file.total_samples = vgm_le32(bytes, vgm_field_total_samples);
    file.data_offset = vgm_field_data_offset + vgm_le32(bytes, vgm_field_data_offset);
    file.ym3812_clock = vgm_le32(bytes, vgm_field_ym3812_clock);
    // The stored offset counts from its own field, so a truncated or padded file fails here.
    if (file.eof_offset + vgm_field_eof_offset != bytes.size()) {
        file.problem = "end-of-file offset does not match the file's length";
        return file;
    }
    uint64_t sample = 0;
    size_t at = file.data_offset;
    // If the data offset lies past the end, the loop never runs and the result is "no end-of-data
    // mark".
    while (at < bytes.size()) {
        const uint8_t command = bytes[at];
        if (command == vgm_end_of_data) {
            file.ended = true;
            break;
        }
        // A write or 16-bit wait cut off by the end of the bytes falls through to the
        // unexpected-command branch.
        if (command == vgm_ym3812_write && at + 2 < bytes.size()) {
            file.writes.push_back({sample, bytes[at + 1], bytes[at + 2]});
            at += 3;
        } else if (command == vgm_wait_samples && at + 2 < bytes.size()) {
            // The count is 16-bit little-endian: 0x4F, 0x2F gives 0x2F4F = 12111.
            sample += bytes[at + 1] | bytes[at + 2] << 8;
            at += 3;
        } else if (command == vgm_wait_60th) {
            sample += vgm_samples_60th;
            ++at;
        } else if (command == vgm_wait_50th) {
            sample += vgm_samples_50th;
            ++at;
        } else if ((command & 0xF0) == vgm_wait_short) {
            // The low nibble n waits n + 1 samples, so 0x70 is 1 and 0x7F is 16.
            sample += (command & 0x0F) + 1u;
            ++at;
        } else {
            file.problem = "unexpected command " + std::to_string(command) + " at " + std::to_string(at);
            return file;
        }
    }
    // This is kept even without an end mark, so a partial file still reports how far it got.
    file.samples_at_end = sample;
    if (!file.ended)
        file.problem = "no end-of-data mark";
    return file;
}

// An unopenable path gives an empty vector, which vgm_parse reports as "no VGM header".
inline std::vector<uint8_t> read_file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
