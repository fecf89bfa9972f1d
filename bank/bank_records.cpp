// Byte-for-byte packing of bank and instrument records, the name order, and
// the small text helpers the core needs.
#include <string.h>

#include "bank/bank.h"

namespace {
// Stores a word low byte first, so 0x1234 becomes 0x34 then 0x12.
void put_word(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// The low word goes first, giving four bytes in little-endian order.
void put_long(uint8_t* bytes, uint32_t value)
{
    put_word(bytes, static_cast<uint16_t>(value));
    put_word(bytes + 2, static_cast<uint16_t>(value >> 16));
}

// Reads back the little-endian order that put_word writes.
uint16_t get_word(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t get_long(const uint8_t* bytes)
{
    return get_word(bytes) | (static_cast<uint32_t>(get_word(bytes + 2)) << 16);
}

// Lowercases only ASCII A to Z; every other byte, including those above 127, is compared as it
// stands.
uint8_t folded(char c)
{
    const uint8_t byte = static_cast<uint8_t>(c);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + ('a' - 'A')) : byte;
}
}

// Header: lead bytes 0-1, signature 2-7, used 8, entries 10, name offset 12,
// data offset 16, reserved 20-27.
void bank_pack_header(const bank_header& header, uint8_t* bytes)
{
    memcpy(bytes, header.lead_bytes, 2);
    memcpy(bytes + 2, header.signature, 6);
    put_word(bytes + 8, header.used_count);
    put_word(bytes + 10, header.entry_count);
    put_long(bytes + 12, header.name_offset);
    put_long(bytes + 16, header.data_offset);
    memcpy(bytes + 20, header.reserved, 8);
}

void bank_unpack_header(const uint8_t* bytes, bank_header& header)
{
    memcpy(header.lead_bytes, bytes, 2);
    memcpy(header.signature, bytes + 2, 6);
    header.used_count = get_word(bytes + 8);
    header.entry_count = get_word(bytes + 10);
    header.name_offset = get_long(bytes + 12);
    header.data_offset = get_long(bytes + 16);
    memcpy(header.reserved, bytes + 20, 8);
}

// Name entry: timbre number 0-1, in-use flag 2, name field 3-11.
void bank_pack_name_entry(const bank_name_entry& entry, uint8_t* bytes)
{
    put_word(bytes, entry.data_index);
    bytes[2] = entry.in_use;
    memcpy(bytes + 3, entry.name, bank_name_field_size);
}

void bank_unpack_name_entry(const uint8_t* bytes, bank_name_entry& entry)
{
    entry.data_index = get_word(bytes);
    entry.in_use = bytes[2];
    memcpy(entry.name, bytes + 3, bank_name_field_size);
}

// Timbre entry: the two prefix bytes, then one byte per timbre value.
void bank_pack_timbre_entry(const bank_timbre_entry& entry, uint8_t* bytes)
{
    memcpy(bytes, entry.prefix, 2);
    memcpy(bytes + 2, entry.values, timbre_value_count);
}

void bank_unpack_timbre_entry(const uint8_t* bytes, bank_timbre_entry& entry)
{
    memcpy(entry.prefix, bytes, 2);
    memcpy(entry.values, bytes + 2, timbre_value_count);
}

// Instrument record: the two prefix bytes, then one word per timbre value.
void instrument_pack_record(const instrument_record& record, uint8_t* bytes)
{
    memcpy(bytes, record.prefix, 2);
    // Each value takes two little-endian bytes, so value i sits at offset 2 + 2i.
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        put_word(bytes + 2 + 2 * i, record.values[i]);
}

void instrument_unpack_record(const uint8_t* bytes, instrument_record& record)
{
    memcpy(record.prefix, bytes, 2);
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        record.values[i] = get_word(bytes + 2 + 2 * i);
}

// Keeps only the low byte of each word: 0x0180 is stored as 0x80.
void bank_timbre_from_record(const instrument_record& record, bank_timbre_entry& entry)
{
    memcpy(entry.prefix, record.prefix, 2);
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        entry.values[i] = static_cast<uint8_t>(record.values[i]);
}

void bank_record_from_timbre(const bank_timbre_entry& entry, instrument_record& record)
{
    memcpy(record.prefix, entry.prefix, 2);
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        record.values[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(entry.values[i])));
}

// Compares byte by byte after folding case. A name that is a prefix of another sorts first because
// its terminator is the smaller byte, so ABC sorts before abcd and equals abc.
int16_t bank_compare_names(const char* left, const char* right)
{
    for (;; ++left, ++right) {
        const uint8_t a = folded(*left);
        const uint8_t b = folded(*right);
        if (a != b)
            return a < b ? -1 : 1;
        if (a == 0)
            return 0;
    }
}

// Rejects empty or overlong names, control bytes, DEL, path separators, colons and any '..' pair;
// at the last character the look-ahead reads the terminator.
uint8_t bank_name_is_file_safe(const char* name)
{
    const size_t length = text_length(name);
    if (length == 0 || length > bank_max_name_length)
        return 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<uint8_t>(name[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\' || byte == ':')
            return 0;
        if (byte == '.' && name[i + 1] == '.')
            return 0;
    }
    return 1;
}

// Accepts a header only when the signature matches, used_count does not exceed entry_count and the
// index starts no earlier than bank_first_offset. The timbre area must also begin exactly where
// the index ends, and both areas must end within file_length.
uint8_t bank_header_is_sound(const bank_header& header, uint32_t file_length)
{
    if (memcmp(header.signature, bank_signature, sizeof bank_signature) != 0)
        return 0;
    if (header.used_count > header.entry_count || header.name_offset < bank_first_offset)
        return 0;
    const uint32_t index_size = static_cast<uint32_t>(bank_name_entry_size) * header.entry_count;
    const uint32_t timbre_size = static_cast<uint32_t>(bank_timbre_entry_size) * header.entry_count;
    // Each sum is tested against the largest offset first, so none can wrap.
    if (header.name_offset > UINT32_MAX - index_size || header.data_offset != header.name_offset + index_size)
        return 0;
    if (header.data_offset > UINT32_MAX - timbre_size)
        return 0;
    return header.data_offset + timbre_size <= file_length;
}

size_t text_length(const char* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

// When the source does not fit, target is left empty rather than partly filled; a zero capacity
// writes nothing.
uint8_t text_copy(char* target, size_t capacity, const char* source)
{
    if (capacity == 0)
        return 0;
    target[0] = '\0';
    return text_append(target, capacity, source);
}

uint8_t text_append(char* target, size_t capacity, const char* source)
{
    const size_t used = text_length(target);
    const size_t added = text_length(source);
    // There must be room for the terminator too: with capacity 9 and an empty target, 8 characters
    // fit and 9 do not.
    if (used + added + 1 > capacity)
        return 0;
    memcpy(target + used, source, added + 1);
    return 1;
}
