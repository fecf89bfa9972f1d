// VGM reader: the YM3812 stream of a VGM file at the chip's own sample clock.
#include <stdio.h>

#include "capture/chip_script.h"
#include "capture/opl2_target.h"
#include "capture/vgm.h"
#include "chip/opl2.h"

namespace {

// Callers must have four bytes at at; the header fields read here lie inside the 64 bytes checked
// first, and the clock field is read only when the data starts past it.
uint32_t read_le32(std::string_view data, size_t at)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(data[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(data[at + 3])) << 24;
}

std::string hex_offset(size_t offset)
{
    char text[24];
    snprintf(text, sizeof text, "0x%zX", offset);
    return text;
}

// Operand bytes of the commands this player skips (other chips, PCM streams);
// -1 marks a byte that is not a command.
int operand_bytes(uint8_t command)
{
    if (command >= 0x30 && command <= 0x3F) return 1;
    if (command >= 0x40 && command <= 0x4E) return 2;
    if (command == 0x4F || command == 0x50) return 1;
    // The caller skips the command byte plus this many operands; 0x5A, 0x5E and 0x5F fall in this
    // range but are handled before this is reached.
    if (command >= 0x51 && command <= 0x5F) return 2;
    if (command == 0x68) return 11;
    if (command >= 0x80 && command <= 0x8F) return 0;  // DAC byte plus a wait
    if (command == 0x90 || command == 0x91 || command == 0x95) return 4;
    if (command == 0x92) return 5;
    if (command == 0x93) return 10;
    if (command == 0x94) return 1;
    if (command >= 0xA0 && command <= 0xBF) return 2;
    if (command >= 0xC0 && command <= 0xDF) return 3;
    if (command >= 0xE0) return 4;
    return -1;
}

}  // namespace

bool is_vgm(std::string_view data)
{
    return data.size() >= 4 && data.substr(0, 4) == vgm_signature;
}

// Converts the file's YM3812 writes, and the YMF262 writes that fit one YM3812, into a chip
// script, skipping other chips' commands and data blocks; every write carries the chip samples
// waited since the one before.
bool read_vgm(const std::string& file_name, std::string_view data, chip_script& script, std::string& error)
{
    script = chip_script{};
    auto fail = [&](size_t offset, const std::string& message) {
        error = file_name_shown(file_name) + ": offset " + hex_offset(offset) + ": " + message;
        return false;
    };
    if (!is_vgm(data))
        return fail(0, "not a VGM file (no 'Vgm ' signature)");
    // All header fields read before the data offset lie within these first 64 bytes.
    if (data.size() < vgm_legacy_data_start)
        return fail(data.size(), "header cut short: a VGM header has 64 bytes");

    const uint32_t version = read_le32(data, vgm_field_version);
    size_t position = vgm_legacy_data_start;
    if (version >= vgm_first_version_with_data_offset) {
        const uint32_t relative = read_le32(data, vgm_field_data_offset);
        // A zero offset keeps the pre-1.50 start at 0x40; otherwise the offset counts from the
        // field itself, so 0x0C gives 0x34 + 0x0C = 0x40.
        if (relative != 0) {
            // Added in 64 bits so a huge offset cannot wrap; a start at the very end is let
            // through and then fails as data without the end command.
            const uint64_t start = vgm_field_data_offset + static_cast<uint64_t>(relative);
            if (start < vgm_legacy_data_start || start > data.size())
                return fail(vgm_field_data_offset, "data offset " + hex_offset(static_cast<size_t>(start)) +
                                                    " lies outside the file");
            position = static_cast<size_t>(start);
        }
    }

    const size_t data_start = position;

    // Waits count 44,100 Hz samples; the chip runs at clock / 72. The chip
    // position is recomputed from the exact total each time, so nothing drifts.
    constexpr uint64_t chip_numerator = opl2_clock_hz;
    // 72 × 44,100 = 3,175,200, so the chip position is the VGM total times the chip clock divided
    // by 3,175,200, rounded down.
    constexpr uint64_t chip_denominator = 72ull * vgm_sample_rate;
    uint64_t vgm_samples = 0;
    uint64_t chip_samples = 0;
    uint32_t pending_wait = 0;
    auto wait = [&](uint32_t samples) {
        vgm_samples += samples;
        // Each pending wait is the difference of two rounded-down totals, so the rounding error
        // stays under one sample however many waits there are.
        const uint64_t target = vgm_samples * chip_numerator / chip_denominator;
        pending_wait += static_cast<uint32_t>(target - chip_samples);
        chip_samples = target;
        return chip_samples <= chip_script_max_samples;
    };
    // The loop guarantees command_at < size, so the subtraction cannot wrap; with 10 bytes and a
    // command at 8, one byte follows and a need of 2 fails.
    auto need = [&](size_t command_at, size_t operands) { return data.size() - command_at - 1 >= operands; };

    size_t ym3812_writes = 0;
    while (true) {
        if (position >= data.size())
            return fail(position, "data ends without the end command 0x66");
        const size_t command_at = position;
        const uint8_t command = static_cast<uint8_t>(data[position]);
        bool in_time = true;
        if (command == vgm_end_of_data) {
            break;
        } else if (command == vgm_ym3812_write) {
            if (!need(command_at, 2))
                return fail(command_at, "YM3812 write cut short");
            script.commands.push_back({pending_wait, static_cast<uint8_t>(data[position + 1]),
                                       static_cast<uint8_t>(data[position + 2]), true});
            pending_wait = 0;
            ++ym3812_writes;
            position += 3;
        } else if (command == vgm_ymf262_write_port0 || command == vgm_ymf262_write_port1) {
            if (!need(command_at, 2))
                return fail(command_at, "YMF262 write cut short");
            const auto reg = static_cast<uint8_t>(data[position + 1]);
            auto value = static_cast<uint8_t>(data[position + 2]);
            std::string why;
            // Port 1 is the second register set; a dropped write adds no command, so its pending
            // wait passes to the next kept write.
            const opl2_fit fit = fit_to_opl2(command == vgm_ymf262_write_port1 ? 1 : 0, reg, value, why);
            if (fit == opl2_fit::refuse)
                return fail(command_at, "the YMF262 stream " + why);
            if (fit == opl2_fit::keep) {
                script.commands.push_back({pending_wait, reg, value, true});
                pending_wait = 0;
            }
            position += 3;
        } else if (command == vgm_wait_samples) {
            if (!need(command_at, 2))
                return fail(command_at, "wait cut short");
            in_time = wait(static_cast<uint32_t>(static_cast<uint8_t>(data[position + 1]) |
                                                 static_cast<uint8_t>(data[position + 2]) << 8));
            position += 3;
        } else if (command == vgm_wait_60th) {
            in_time = wait(vgm_samples_60th);
            position += 1;
        } else if (command == vgm_wait_50th) {
            in_time = wait(vgm_samples_50th);
            position += 1;
        } else if (command >= vgm_wait_short && command <= vgm_wait_short + 15) {
            // 0x70 waits 1 sample and 0x7F waits 16.
            in_time = wait((command & 15) + 1u);
            position += 1;
        } else if (command == vgm_data_block) {
            // 0x67 0x66 type size32 data...
            if (!need(command_at, 6))
                return fail(command_at, "data block header cut short");
            if (static_cast<uint8_t>(data[position + 1]) != vgm_end_of_data)
                return fail(command_at, "data block without its 0x66 marker");
            const uint32_t size = read_le32(data, position + 3);
            // need(6) leaves at least seven bytes from position, so the subtraction cannot wrap; a
            // 0x50-byte block at 0x40 in a 0x100-byte file fits, since 0xB9 bytes follow the
            // header, and reading resumes at 0x97.
            if (size > data.size() - position - 7)
                return fail(command_at, "data block of " + std::to_string(size) + " bytes runs past the end");
            position += 7 + size;
        } else {
            const int operands = operand_bytes(command);
            if (operands < 0)
                return fail(command_at, "unknown command " + hex_offset(command));
            if (!need(command_at, static_cast<size_t>(operands)))
                return fail(command_at, "command " + hex_offset(command) + " cut short");
            if (command >= 0x80 && command <= 0x8F)
                in_time = wait(command & 15);
            position += 1 + static_cast<size_t>(operands);
        }
        if (!in_time)
            return fail(command_at, "the file runs longer than two hours");
    }
    bool any_write = false;
    for (const chip_command& command : script.commands)
        any_write = any_write || command.write;
    // Dropped YMF262 writes add no commands, so a file holding only those fails here; the clock
    // warning below reads the clock field only if the data starts after it, so that field belongs
    // to the header.
    if (!any_write)
        return fail(0, "no YM3812 write in the file: it holds nothing for this chip to play");
    // From version 1.51 the header gives the YM3812's clock; 0 says the chip is not used.
    if (version >= vgm_first_version_with_ym3812 && data_start >= vgm_field_ym3812_clock + 4 && read_le32(data, vgm_field_ym3812_clock) == 0 &&
        ym3812_writes != 0)
        script.warning = file_name_shown(file_name) + ": the header gives the YM3812 no clock (the file is not "
                         "meant for this chip); its YM3812 writes are played all the same";
    // The length is the rounded-down chip position of the whole VGM time, including waits after
    // the last write, which the write-less tail command keeps.
    script.total_samples = chip_samples;
    if (pending_wait != 0)
        script.commands.push_back({pending_wait, 0, 0, false});
    return true;
}
