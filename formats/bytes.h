#pragma once
// Byte-level helpers shared by the format readers and writers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/instrument.h"

namespace format_bytes {
inline uint16_t u16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint16_t u16be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void put_u16le(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void put_u16be(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// A name field: the bytes up to the first zero, at most the whole field.
inline std::string read_name(const uint8_t* field, size_t capacity)
{
    size_t length = 0;
    while (length < capacity && field[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

// The name, cut to the field, zero-filled after it.
inline void put_name(uint8_t* field, size_t capacity, const std::string& name)
{
    for (size_t i = 0; i < capacity; ++i)
        field[i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}

inline bool all_zero(const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

inline bool fail(format_error& error, size_t offset, std::string what)
{
    error.offset = offset;
    error.what = std::move(what);
    return false;
}

// A file of exactly `expected` bytes: shorter is truncated, longer is damaged.
inline bool check_size(size_t size, size_t expected, const char* kind, format_error& error)
{
    if (size < expected)
        return fail(error, size, std::string("truncated: ") + kind + " is " + std::to_string(expected) +
                                     " bytes, the file ends after " + std::to_string(size));
    if (size > expected)
        return fail(error, expected, std::string("unexpected data after the end of ") + kind + " (" +
                                         std::to_string(size - expected) + " more bytes)");
    return true;
}
}
