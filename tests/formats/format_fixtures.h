#pragma once
// Small fixtures for the format tests: byte images built from hex text at the
// offsets the formats' layouts give, and the worked-example instrument that
// several formats share.
#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "formats/formats.h"

namespace format_test {
using bytes = std::vector<uint8_t>;

// "01 1F 4f" -> {0x01, 0x1F, 0x4F}; spaces ignored.
inline bytes hex(const std::string& text)
{
    bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

inline bytes text(const std::string& characters) { return bytes(characters.begin(), characters.end()); }

// A zero image of `size` bytes with the given pieces laid in at their offsets.
inline bytes image(size_t size, std::initializer_list<std::pair<size_t, bytes>> pieces)
{
    bytes out(size, 0);
    for (const auto& [offset, piece] : pieces)
        for (size_t i = 0; i < piece.size() && offset + i < size; ++i)
            out[offset + i] = piece[i];
    return out;
}

// The worked example's instrument: on channel 0, 20<-01 23<-11 40<-4F 43<-00
// 60<-F1 63<-D2 80<-53 83<-74 E0<-00 E3<-00 C0<-06.
inline fm_voice test_piano_voice()
{
    fm_voice voice;
    voice.modulator = {0x01, 0x4F, 0xF1, 0x53, 0x00};
    voice.carrier = {0x11, 0x00, 0xD2, 0x74, 0x00};
    voice.connection = 0x06;
    return voice;
}

// The 16-byte SBI/IBK record of the worked example.
inline bytes test_piano_record() { return hex("01 11 4F 00 F1 D2 53 74 00 00 06 00 00 00 00 00"); }

inline bytes sbi_file(const std::string& magic, const std::string& name, const bytes& record, size_t size = 52)
{
    return image(size, {{0, text(magic)}, {4, text(name)}, {0x24, record}});
}

template <typename Reader>
inline bool read_with(Reader reader, const bytes& data, instrument_set& set, format_error& error)
{
    return reader(data.data(), data.size(), set, error);
}
}
