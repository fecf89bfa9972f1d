#pragma once
// Bank files (.BNK) and instrument files (.INS), and the operations on banks.
//
// A bank is a 28-byte header, a name index of 12-byte entries kept in name
// order, and as many 30-byte timbre entries. Each name entry points at its
// timbre entry by number, so keeping the index sorted moves only name entries.
// All integers in the files are little-endian; records are packed byte by byte.
// Everything goes straight to the file: apart from the header copy nothing is
// cached, and an operation holds at most a few entries in memory.
#include <stddef.h>
#include <stdint.h>

constexpr uint16_t bank_header_size = 28;
constexpr uint16_t bank_name_entry_size = 12;
constexpr uint16_t bank_timbre_entry_size = 30;
constexpr uint16_t bank_grow_step = 32;
constexpr uint32_t bank_first_offset = 28;
// The largest multiple of the growth step that a 16-bit count can hold.
constexpr uint16_t bank_max_entries = 65504;
constexpr uint16_t bank_name_field_size = 9;
constexpr uint16_t bank_max_name_length = 8;
constexpr uint16_t timbre_value_count = 28;
constexpr uint16_t instrument_record_size = 58;
constexpr uint16_t instrument_short_size = 54;
constexpr uint16_t instrument_file_size = 80;

constexpr char bank_signature[6] = {'V', 'E', 'L', 'T', 'O', '-'};

// Result codes of the bank operations.
constexpr int16_t bank_ok = 0;
constexpr int16_t bank_err_open = -1;
constexpr int16_t bank_err_signature = -2;
constexpr int16_t bank_err_not_found = -3;
constexpr int16_t bank_err_create = -4;
constexpr int16_t bank_err_io = -5;

struct bank_header {
    uint8_t lead_bytes[2];
    char signature[6];
    uint16_t used_count;
    uint16_t entry_count;
    uint32_t name_offset;
    uint32_t data_offset;
    uint8_t reserved[8];
};

// `name` holds the nine bytes of the field as stored (name, zero, and whatever
// follows), so an entry that is moved keeps every byte.
struct bank_name_entry {
    uint16_t data_index;
    uint8_t in_use;
    char name[bank_name_field_size];
};

struct bank_timbre_entry {
    uint8_t prefix[2];
    uint8_t values[timbre_value_count];
};

// The first 58 bytes of an instrument file, and the record through which
// timbres enter and leave a bank.
struct instrument_record {
    uint8_t prefix[2];
    uint16_t values[timbre_value_count];
};

struct open_bank {
    int16_t handle;
    bank_header header;
};

// Packing, byte for byte and little-endian.
void bank_pack_header(const bank_header& header, uint8_t* bytes);
void bank_unpack_header(const uint8_t* bytes, bank_header& header);
void bank_pack_name_entry(const bank_name_entry& entry, uint8_t* bytes);
void bank_unpack_name_entry(const uint8_t* bytes, bank_name_entry& entry);
void bank_pack_timbre_entry(const bank_timbre_entry& entry, uint8_t* bytes);
void bank_unpack_timbre_entry(const uint8_t* bytes, bank_timbre_entry& entry);
void instrument_pack_record(const instrument_record& record, uint8_t* bytes);
void instrument_unpack_record(const uint8_t* bytes, instrument_record& record);

// Only the low byte of each value reaches the bank; on the way back each byte
// is widened by sign extension (0xC8 comes back as 0xFFC8).
void bank_timbre_from_record(const instrument_record& record, bank_timbre_entry& entry);
void bank_record_from_timbre(const bank_timbre_entry& entry, instrument_record& record);

// Name order: bytes compared unsigned after folding 'A'-'Z' to lower case,
// the terminator taking part. <0, 0 or >0.
int16_t bank_compare_names(const char* left, const char* right);

// Nonzero when a bank name makes a file name that stays in the current
// directory: 1 to 8 characters, no separator, no "..", no control character.
uint8_t bank_name_is_file_safe(const char* name);

// The file's header fits the file: the signature, and the index and timbre
// areas where the header says, inside a file of `file_length` bytes.
uint8_t bank_header_is_sound(const bank_header& header, uint32_t file_length);

// Opens an existing bank for reading (writable 0) or reading and writing.
// bank_ok, bank_err_open, or bank_err_signature (also for a header that does
// not fit the file: such a bank is damaged and is not opened).
int16_t bank_open(const char* path, uint8_t writable, open_bank& bank);
// A new, empty bank (header only, 28 bytes); fails on an existing file.
// bank_ok, bank_err_create, bank_err_io.
int16_t bank_create(const char* path, open_bank& bank);
// Makes the new, empty file open on `handle` an empty bank: the header is
// written and `bank` holds both. bank_ok, or bank_err_io (the file stays the
// caller's to close and delete).
int16_t bank_make_empty(int16_t handle, open_bank& bank);
// 0, or -1 when the file could not be closed.
int16_t bank_close(open_bank& bank);
int16_t bank_write_header(open_bank& bank);
void bank_seek_name(uint16_t position, open_bank& bank);
void bank_seek_data(uint16_t timbre_number, open_bank& bank);

// 1 when entry `position` exists and is in use, 0 when it is free or beyond
// the index, -1 when it cannot be read in full or its name has no terminator.
int16_t bank_read_name_entry(uint16_t position, bank_name_entry& entry, open_bank& bank);
// The name at `position` into a 9-byte buffer. bank_ok, bank_err_not_found
// (free entry or end of the index), bank_err_io (damaged entry).
int16_t bank_get_name(uint16_t position, char* name, open_bank& bank);
// 1 found (its timbre number stored), 0 absent, -1 damaged index.
int16_t bank_find_name(const char* name, uint16_t* data_index, open_bank& bank);
// Inserts `name` at its sorted place; the timbre number it received, or
// bank_err_io when the bank cannot grow or an entry cannot be moved.
int32_t bank_add_name(const char* name, open_bank& bank);
int16_t bank_grow(uint16_t added_entries, open_bank& bank);
// bank_ok, bank_err_not_found, bank_err_io (entry not readable in full).
int16_t bank_read_timbre(const char* name, instrument_record& record, open_bank& bank);
// bank_ok, bank_err_io (also for a name that is empty or over 8 characters).
int16_t bank_write_timbre(const char* name, const instrument_record& record, open_bank& bank);
// 1 removed, 0 absent, -1 damaged index or a failed write.
int16_t bank_remove_name(const char* name, open_bank& bank);
// bank_ok, bank_err_not_found, bank_err_io.
int16_t bank_delete_timbre(const char* name, open_bank& bank);

// Instrument files.
constexpr int16_t instrument_ok = 0;
constexpr int16_t instrument_err_open = -1;
constexpr int16_t instrument_err_short = -2;
// Reads the record of an instrument file: 58 bytes, or the 54-byte short form
// whose waveforms read as 0. Any other length under 58 is refused.
int16_t instrument_read_file(const char* path, instrument_record& record);
// Bytes 58-77 zero and the tail word 1 in bytes 78-79; bytes 0-57 are left
// for instrument_pack_record.
void instrument_prepare_image(uint8_t* image);

// Text helpers for the core, which has no C library beyond memcpy and friends.
size_t text_length(const char* text);
// Copies `source` whole into `target` of `capacity` bytes; 0 (and `target`
// left empty) when it does not fit.
uint8_t text_copy(char* target, size_t capacity, const char* source);
// Appends `source` whole to the text in `target`; 0 (target unchanged) when it does not fit.
uint8_t text_append(char* target, size_t capacity, const char* source);
