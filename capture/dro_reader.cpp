// DRO reader: DOSBox's raw OPL captures, the early v0.1 layout and v2.0.
#include <stdio.h>

#include "capture/capture_formats.h"
#include "capture/opl2_target.h"
#include "capture/script_builder.h"

namespace {

// Both versions start with these eight bytes; is_dro compares them.
constexpr char dro_signature[8] = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
constexpr size_t field_version_major = 0x08;
constexpr size_t field_version_minor = 0x0A;

// v0.1: 0x0C song length (ms), 0x10 data length (bytes), 0x14 hardware, then
// three bytes that are padding when all zero and already data otherwise.
constexpr size_t v01_field_data_bytes = 0x10;
constexpr size_t v01_padding = 0x15;
constexpr size_t v01_padded_data = 0x18;
constexpr uint8_t v01_short_delay = 0x00;  // wait next byte + 1 ms
constexpr uint8_t v01_long_delay = 0x01;   // wait next u16 + 1 ms
constexpr uint8_t v01_bank0 = 0x02;
constexpr uint8_t v01_bank1 = 0x03;
// Codes 0x00 to 0x04 are taken by the commands above, so a write to those registers needs this
// escape; any other code byte is itself the register.
constexpr uint8_t v01_escape = 0x04;       // register and value follow (registers 0x00-0x04)

// v2.0: 0x0C pair count, 0x10 song length (ms), 0x14 hardware, 0x15 data
// format, 0x16 compression, 0x17 short-delay code, 0x18 long-delay code,
// 0x19 codemap length, 0x1A codemap.
constexpr size_t v2_field_pairs = 0x0C;
constexpr size_t v2_field_format = 0x15;
constexpr size_t v2_field_compression = 0x16;
constexpr size_t v2_field_short_delay = 0x17;
constexpr size_t v2_field_long_delay = 0x18;
constexpr size_t v2_field_codemap_length = 0x19;
constexpr size_t v2_codemap = 0x1A;
constexpr uint8_t v2_max_codemap = 128;
// In a v2.0 pair code this bit selects the second register set; the low seven bits index the
// codemap.
constexpr uint8_t v2_bank_bit = 0x80;

// Does no bounds check: every caller checks the data size before reading.
uint8_t byte_at(std::string_view data, size_t at)
{
    return static_cast<uint8_t>(data[at]);
}

uint16_t le16(std::string_view data, size_t at)
{
    return static_cast<uint16_t>(byte_at(data, at) | byte_at(data, at + 1) << 8);
}

uint32_t le32(std::string_view data, size_t at)
{
    return static_cast<uint32_t>(le16(data, at)) | static_cast<uint32_t>(le16(data, at + 2)) << 16;
}

std::string hex(size_t value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%zX", value);
    return text;
}

struct dro_decoder {
    const std::string& file_name;
    chip_script& script;
    std::string& error;
    // The decoder's waits are in milliseconds, which is what the builder is built to take.
    script_builder builder{script, 1000};

    // Always returns false, so a caller can return its result directly; the offset is shown in
    // hex.
    bool fail(size_t offset, const std::string& message)
    {
        error = file_name_shown(file_name) + ": offset " + hex(offset) + ": " + message;
        return false;
    }

    // A false from the builder is reported as the two-hour limit, with the offset of the delay
    // that crossed it.
    bool wait(size_t offset, uint64_t milliseconds)
    {
        if (!builder.wait(milliseconds))
            return fail(offset, "the capture runs longer than two hours");
        return true;
    }

    // fit_to_opl2 decides each write: keep passes it on, drop accepts it silently, refuse fails
    // with its reason.
    bool write(size_t offset, uint8_t bank, uint8_t reg, uint8_t value)
    {
        std::string why;
        switch (fit_to_opl2(bank, reg, value, why)) {
        case opl2_fit::keep:
            builder.write(reg, value);
            return true;
        case opl2_fit::drop:
            return true;
        case opl2_fit::refuse:
            break;
        }
        return fail(offset, "the capture " + why);
    }

    bool read_v01(std::string_view data)
    {
        if (data.size() < v01_padding)
            return fail(data.size(), "header cut short: a v0.1 header has 21 bytes");
        // Later v0.1 files wrote the hardware byte as 32 bits: three zero bytes
        // that are not data. In early files those bytes are the first codes.
        size_t position = v01_padding;
        // Three zero bytes at 0x15 to 0x17 are taken as padding and reading starts at 0x18;
        // otherwise reading starts at 0x15.
        if (data.size() >= v01_padded_data && byte_at(data, 0x15) == 0 && byte_at(data, 0x16) == 0 &&
            byte_at(data, 0x17) == 0)
            position = v01_padded_data;
        const uint32_t declared = le32(data, v01_field_data_bytes);
        size_t end = data.size();
        // A capture cut short by a crash has no lengths in its header: read to the end.
        if (declared != 0) {
            // Written as a subtraction so the sum cannot overflow; position never exceeds the size
            // here.
            if (declared > data.size() - position)
                return fail(v01_field_data_bytes, "data length " + std::to_string(declared) +
                                                      " runs past the end of the file (" +
                                                      std::to_string(data.size() - position) + " bytes of data)");
            end = position + declared;
        }
        uint8_t bank = 0;
        while (position < end) {
            const size_t at = position;
            const uint8_t code = byte_at(data, position);
            // Counts the bytes from the command's first byte to the end: a long delay needs its
            // code plus two bytes.
            auto need = [&](size_t count) { return end - at >= count; };
            if (code == v01_short_delay) {
                if (!need(2))
                    return fail(at, "delay cut short");
                // The stored byte is one less than the wait: a value of 9 waits 10 ms.
                if (!wait(at, byte_at(data, at + 1) + 1u))
                    return false;
                position += 2;
            } else if (code == v01_long_delay) {
                if (!need(3))
                    return fail(at, "delay cut short");
                if (!wait(at, le16(data, at + 1) + 1u))
                    return false;
                position += 3;
            } else if (code == v01_bank0 || code == v01_bank1) {
                // A bank code stays in force for every following write until the next bank code.
                bank = code == v01_bank1;
                position += 1;
            } else if (code == v01_escape) {
                if (!need(3))
                    return fail(at, "escaped write cut short");
                if (!write(at, bank, byte_at(data, at + 1), byte_at(data, at + 2)))
                    return false;
                position += 3;
            } else {
                if (!need(2))
                    return fail(at, "write cut short");
                if (!write(at, bank, code, byte_at(data, at + 1)))
                    return false;
                position += 2;
            }
        }
        // Called only once the whole data range has been read; an early failure returns without
        // it.
        builder.finish();
        return true;
    }

    bool read_v2(std::string_view data)
    {
        if (data.size() < v2_codemap)
            return fail(data.size(), "header cut short: a v2.0 header has 26 bytes");
        if (byte_at(data, v2_field_format) != 0)
            return fail(v2_field_format, "data format " + std::to_string(byte_at(data, v2_field_format)) +
                                             " is not known (only 0, interleaved pairs)");
        if (byte_at(data, v2_field_compression) != 0)
            return fail(v2_field_compression, "compression " + std::to_string(byte_at(data, v2_field_compression)) +
                                                  " is not known (only 0, none)");
        const uint8_t short_delay = byte_at(data, v2_field_short_delay);
        const uint8_t long_delay = byte_at(data, v2_field_long_delay);
        const uint8_t codemap_length = byte_at(data, v2_field_codemap_length);
        if (codemap_length > v2_max_codemap)
            return fail(v2_field_codemap_length,
                        "codemap of " + std::to_string(codemap_length) + " entries (at most 128)");
        // Cannot underflow: the size is already at least 26 here.
        if (data.size() - v2_codemap < codemap_length)
            return fail(data.size(), "codemap cut short");
        const std::string_view codemap = data.substr(v2_codemap, codemap_length);
        const size_t start = v2_codemap + codemap_length;
        const uint32_t declared = le32(data, v2_field_pairs);
        // A trailing odd byte is not part of any pair and is ignored.
        const size_t available = (data.size() - start) / 2;
        // The header is written when the capture closes: zero pairs means a
        // capture cut short, whose pairs run to the end of the file.
        size_t pairs = available;
        if (declared != 0) {
            if (declared > available)
                return fail(v2_field_pairs, std::to_string(declared) + " pairs declared, the file holds " +
                                                std::to_string(available));
            pairs = declared;
        }
        size_t skipped = 0;
        size_t first_skipped = 0;
        for (size_t index = 0; index < pairs; ++index) {
            const size_t at = start + 2 * index;
            const uint8_t code = byte_at(data, at);
            const uint8_t value = byte_at(data, at + 1);
            // The delay codes are checked before the codemap, so they win even when they fall
            // inside its range.
            if (code == short_delay) {
                if (!wait(at, value + 1u))
                    return false;
            } else if (code == long_delay) {
                // Units of 256 ms: a value of 3 waits 4 × 256 = 1024 ms.
                if (!wait(at, (value + 1u) * 256u))
                    return false;
            } else if ((code & ~v2_bank_bit) >= codemap_length) {
                if (skipped++ == 0)
                    first_skipped = at;
            } else {
                const uint8_t reg = byte_at(codemap, code & ~v2_bank_bit);
                if (!write(at, (code & v2_bank_bit) ? 1 : 0, reg, value))
                    return false;
            }
        }
        // Only the first offset and the count are reported, so one warning covers every skipped
        // pair.
        if (skipped != 0)
            script.warning = file_name_shown(file_name) + ": offset " + hex(first_skipped) + ": " +
                             std::to_string(skipped) + " pairs with a code outside the codemap skipped";
        builder.finish();
        return true;
    }
};

}  // namespace

bool is_dro(std::string_view data)
{
    return data.size() >= sizeof dro_signature && data.substr(0, sizeof dro_signature) ==
                                                       std::string_view(dro_signature, sizeof dro_signature);
}

bool read_dro(const std::string& file_name, std::string_view data, chip_script& script, std::string& error)
{
    dro_decoder decoder{file_name, script, error};
    if (!is_dro(data))
        return decoder.fail(0, "not a DRO file (no 'DBRAWOPL' signature)");
    // The minor version word ends at byte 12, so shorter data cannot give a version.
    if (data.size() < field_version_minor + 2)
        return decoder.fail(data.size(), "header cut short before the version");
    const uint16_t major = le16(data, field_version_major);
    const uint16_t minor = le16(data, field_version_minor);
    // Some v0.1 files carry garbage in the first word: the second decides.
    if (major == 2 && minor == 0)
        return decoder.read_v2(data);
    if (minor == 1)
        return decoder.read_v01(data);
    return decoder.fail(field_version_major,
                        "version " + std::to_string(major) + "." + std::to_string(minor) + " is not known (0.1 or 2.0)");
}
