// IMF reader: units of register, value and a delay in ticks of a rate the file
// does not store.
#include <stdio.h>

#include "capture/capture_formats.h"
#include "capture/script_builder.h"

namespace {

constexpr size_t unit_size = 4;  // register, value, u16 delay
constexpr size_t type1_length_field = 2;
constexpr uint8_t reg_no_effect = 0x00;

uint16_t le16(std::string_view data, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
}

std::string hex(size_t value)
{
    char text[24];
    snprintf(text, sizeof text, "0x%zX", value);
    return text;
}

}  // namespace

bool read_imf(const std::string& file_name, std::string_view data, uint32_t tick_rate, chip_script& script,
              std::string& error)
{
    script = chip_script{};
    auto fail = [&](size_t offset, const std::string& message) {
        error = file_name_shown(file_name) + ": offset " + hex(offset) + ": " + message;
        return false;
    };
    if (tick_rate == 0 || tick_rate > imf_max_tick_rate)
        return fail(0, "tick rate " + std::to_string(tick_rate) + " Hz is outside 1-" +
                           std::to_string(imf_max_tick_rate));
    if (data.size() < type1_length_field)
        return fail(data.size(), "too short for an IMF file (" + std::to_string(data.size()) + " bytes)");

    // Type 0 starts with a unit, nearly always 00 00 00 00, so a first word of 0
    // marks it; otherwise the first word is a type-1 file's length of unit data,
    // and whatever follows the units (tag text) is not music.
    size_t position = 0;
    size_t end = data.size();
    const uint16_t length = le16(data, 0);
    if (length != 0) {
        if (length > data.size() - type1_length_field)
            return fail(0, "type-1 length " + std::to_string(length) + " runs past the end of the file (" +
                               std::to_string(data.size() - type1_length_field) + " bytes follow)");
        position = type1_length_field;
        // A length that is not a whole number of units leaves a remainder of junk.
        end = position + length - length % unit_size;
    } else if (data.size() % unit_size != 0) {
        return fail(data.size() - data.size() % unit_size, "last unit cut short (type 0: 4-byte units to the end)");
    }

    script_builder builder(script, tick_rate);
    for (; position < end; position += unit_size) {
        const uint8_t reg = static_cast<uint8_t>(data[position]);
        if (reg != reg_no_effect)
            builder.write(reg, static_cast<uint8_t>(data[position + 1]));
        if (!builder.wait(le16(data, position + 2)))
            return fail(position, "the music runs longer than two hours");
    }
    builder.finish();
    return true;
}
