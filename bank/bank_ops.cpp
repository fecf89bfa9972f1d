// Operations on an open bank. Every change ends by writing the whole header
// copy back; the order of writes is always name entries, timbre entry, header.
#include <string.h>

#include "bank/bank.h"
#include "platform/files.h"

namespace {
// An entry's name is usable only when it ends inside its 9-byte field.
uint8_t name_is_terminated(const bank_name_entry& entry)
{
    for (uint16_t i = 0; i < bank_name_field_size; ++i)
        if (entry.name[i] == '\0')
            return 1;
    return 0;
}

uint8_t write_name_entry(uint16_t position, const bank_name_entry& entry, open_bank& bank)
{
    uint8_t bytes[bank_name_entry_size];
    bank_pack_name_entry(entry, bytes);
    bank_seek_name(position, bank);
    return file_write(bank.handle, bytes, sizeof bytes) == sizeof bytes;
}

// Writes at the current position, where bank_read_name_entry left the file.
uint8_t write_name_entry_here(const bank_name_entry& entry, open_bank& bank)
{
    uint8_t bytes[bank_name_entry_size];
    bank_pack_name_entry(entry, bytes);
    return file_write(bank.handle, bytes, sizeof bytes) == sizeof bytes;
}

uint8_t name_fits_entry(const char* name)
{
    const size_t length = text_length(name);
    return length >= 1 && length <= bank_max_name_length;
}
}

// On any failure the bank's handle is left as file_failed and the opened file is closed, so a
// caller never holds a half-opened bank; writable chooses read-write or read-only access.
int16_t bank_open(const char* path, uint8_t writable, open_bank& bank)
{
    bank.handle = file_failed;
    const int16_t handle = writable ? file_open_read_write(path) : file_open_read(path);
    if (handle < 0)
        return bank_err_open;
    uint8_t bytes[bank_header_size];
    uint32_t length = 0;
    // A short read leaves the header unpacked; the condition below then rejects the file without
    // looking at that header, because the first test short-circuits.
    const uint8_t read_whole = file_read(handle, bytes, sizeof bytes) == sizeof bytes;
    if (read_whole)
        bank_unpack_header(bytes, bank.header);
    // A header whose areas do not fit the file would send later reads and
    // writes past the bank's own bytes: such a file is not taken as a bank.
    if (!read_whole || file_length(handle, &length) != 0 || !bank_header_is_sound(bank.header, length)) {
        file_close(handle);
        return bank_err_signature;
    }
    bank.handle = handle;
    return bank_ok;
}

// Fills the header for a bank with no entries and writes it at offset 0. Both areas start at
// bank_first_offset because the index is empty. The handle is taken over by the bank.
int16_t bank_make_empty(int16_t handle, open_bank& bank)
{
    bank.handle = handle;
    bank_header& header = bank.header;
    header.lead_bytes[0] = 1;
    header.lead_bytes[1] = 0;
    memcpy(header.signature, bank_signature, sizeof bank_signature);
    header.used_count = 0;
    header.entry_count = 0;
    header.name_offset = bank_first_offset;
    header.data_offset = bank_first_offset;
    memset(header.reserved, 0, sizeof header.reserved);
    return bank_write_header(bank) == bank_ok ? bank_ok : bank_err_io;
}

// If the empty header cannot be written, the half-made file is removed, so no headerless bank is
// left on disk.
int16_t bank_create(const char* path, open_bank& bank)
{
    const int16_t handle = file_create_new(path, nullptr);
    if (handle < 0) {
        bank.handle = file_failed;
        return bank_err_create;
    }
    if (bank_make_empty(handle, bank) != bank_ok) {
        // Closed before it is deleted: DOS cannot delete an open file.
        file_close(handle);
        bank.handle = file_failed;
        file_delete(path);
        return bank_err_io;
    }
    return bank_ok;
}

// The handle is cleared whatever the close returns, and any nonzero result from file_close becomes
// -1.
int16_t bank_close(open_bank& bank)
{
    const int16_t result = file_close(bank.handle);
    bank.handle = file_failed;
    return result == 0 ? 0 : -1;
}

// Packs the in-memory header and rewrites it at offset 0; afterwards the file position is just
// past the header.
int16_t bank_write_header(open_bank& bank)
{
    uint8_t bytes[bank_header_size];
    bank_pack_header(bank.header, bytes);
    if (file_seek(bank.handle, 0) != 0)
        return bank_err_io;
    return file_write(bank.handle, bytes, sizeof bytes) == sizeof bytes ? bank_ok : bank_err_io;
}

// Position p lies at name_offset plus p entry sizes, worked in 32 bits so the product cannot wrap
// 16 bits; position 3 seeks to name_offset + 3 * bank_name_entry_size.
void bank_seek_name(uint16_t position, open_bank& bank)
{
    file_seek(bank.handle, bank.header.name_offset + static_cast<uint32_t>(bank_name_entry_size) * position);
}

// Same arithmetic over the timbre area: timbre number t starts t entry sizes past data_offset.
void bank_seek_data(uint16_t timbre_number, open_bank& bank)
{
    file_seek(bank.handle, bank.header.data_offset + static_cast<uint32_t>(bank_timbre_entry_size) * timbre_number);
}

// Returns 1 for an entry in use, and 0 for a free entry or a position at or past entry_count. It
// returns -1 for a short read or an unterminated name. After a read the file is left just past the
// entry, which write_name_entry_here relies on.
int16_t bank_read_name_entry(uint16_t position, bank_name_entry& entry, open_bank& bank)
{
    bank_seek_name(position, bank);
    if (position >= bank.header.entry_count)
        return 0;
    uint8_t bytes[bank_name_entry_size];
    if (file_read(bank.handle, bytes, sizeof bytes) != sizeof bytes)
        return -1;
    bank_unpack_name_entry(bytes, entry);
    if (!name_is_terminated(entry))
        return -1;
    return entry.in_use ? 1 : 0;
}

// name must hold bank_name_field_size bytes; a free entry counts as not found.
int16_t bank_get_name(uint16_t position, char* name, open_bank& bank)
{
    bank_name_entry entry;
    const int16_t found = bank_read_name_entry(position, entry, bank);
    if (found < 0)
        return bank_err_io;
    if (found == 0)
        return bank_err_not_found;
    text_copy(name, bank_name_field_size, entry.name);
    return bank_ok;
}

// Binary search over positions 0 to used_count-1, relying on the in-use entries being kept sorted
// by bank_compare_names. With used_count 5 it probes position 2 first, then 0 to 1 or 3 to 4.
// Returns 1 with the timbre number, 0 when absent, and -1 on a read error or a timbre number
// outside the bank.
int16_t bank_find_name(const char* name, uint16_t* data_index, open_bank& bank)
{
    if (bank.header.used_count == 0)
        return 0;
    // Signed bounds let high fall to -1 when the name sorts before position 0, which ends the
    // loop.
    int32_t low = 0;
    int32_t high = static_cast<int32_t>(bank.header.used_count) - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        bank_name_entry entry;
        if (bank_read_name_entry(static_cast<uint16_t>(middle), entry, bank) < 0)
            return -1;
        const int16_t order = bank_compare_names(name, entry.name);
        if (order == 0) {
            if (entry.data_index >= bank.header.entry_count)
                return -1;
            *data_index = entry.data_index;
            return 1;
        }
        if (order < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return 0;
}

// Adds added_entries free entries by growing the file and sliding the whole timbre area up to make
// room for the larger index. The entry count is capped at bank_max_entries and the new end is
// checked against 32-bit overflow before anything is written.
int16_t bank_grow(uint16_t added_entries, open_bank& bank)
{
    bank_header& header = bank.header;
    const uint16_t old_count = header.entry_count;
    if (added_entries > bank_max_entries || old_count > bank_max_entries - added_entries)
        return bank_err_io;
    const uint32_t index_growth = static_cast<uint32_t>(bank_name_entry_size) * added_entries;
    // old_end is the current end of the timbre area; the file grows by one name entry and one
    // timbre entry per added entry.
    const uint32_t old_end = header.data_offset + static_cast<uint32_t>(bank_timbre_entry_size) * old_count;
    const uint32_t growth = static_cast<uint32_t>(bank_name_entry_size + bank_timbre_entry_size) * added_entries;
    if (old_end > UINT32_MAX - growth)
        return bank_err_io;
    if (file_set_length(bank.handle, old_end + growth) != 0)
        return bank_err_io;

    // Last entry first: each move lands on bytes already moved or added.
    uint8_t timbre[bank_timbre_entry_size];
    // For old_count 3 and 2 added entries, timbres 2, 1 and 0 each move up by two name-entry
    // sizes, so the index can take positions 3 and 4.
    for (uint32_t d = old_count; d-- > 0;) {
        const uint32_t from = header.data_offset + bank_timbre_entry_size * d;
        if (file_seek(bank.handle, from) != 0 || file_read(bank.handle, timbre, sizeof timbre) != sizeof timbre)
            return bank_err_io;
        if (file_seek(bank.handle, from + index_growth) != 0 ||
            file_write(bank.handle, timbre, sizeof timbre) != sizeof timbre)
            return bank_err_io;
    }

    // The new free entries take the place where the timbre area began.
    bank_name_entry fresh;
    memset(&fresh, 0, sizeof fresh);
    bank_seek_name(old_count, bank);
    // Each new free entry is given the timbre number equal to its own position; with old_count 3
    // the new entries carry 3 and 4.
    for (uint16_t i = 0; i < added_entries; ++i) {
        fresh.data_index = static_cast<uint16_t>(old_count + i);
        if (!write_name_entry_here(fresh, bank))
            return bank_err_io;
    }
    // The header is changed only after all data has moved, so until the write below the header on
    // disk still describes the old layout.
    header.data_offset += index_growth;
    header.entry_count = static_cast<uint16_t>(old_count + added_entries);
    return bank_write_header(bank);
}

// Inserts name into its sorted place and returns the timbre number it now owns, or bank_err_io. A
// full index is first grown by bank_grow_step entries. used_count is not raised here; the caller
// does that after a success.
int32_t bank_add_name(const char* name, open_bank& bank)
{
    bank_header& header = bank.header;
    if (header.used_count == header.entry_count && bank_grow(bank_grow_step, bank) != bank_ok)
        return bank_err_io;

    // The entry just past the used ones must be free, and its timbre number is handed to the new
    // name.
    bank_name_entry free_entry;
    if (bank_read_name_entry(header.used_count, free_entry, bank) != 0 ||
        free_entry.data_index >= header.entry_count)
        return bank_err_io;
    const uint16_t timbre_number = free_entry.data_index;

    // Entries greater than the new name move up one place, from the end down.
    int32_t k = static_cast<int32_t>(header.used_count) - 1;
    // Each read leaves the file just past entry k, so writing there moves the entry to k+1.
    // Example: with A and C stored, adding B writes C to position 2; then A sorts before B and
    // stops the loop, and B goes to position 1.
    for (; k >= 0; --k) {
        bank_name_entry entry;
        if (bank_read_name_entry(static_cast<uint16_t>(k), entry, bank) < 0)
            return bank_err_io;
        if (bank_compare_names(name, entry.name) > 0)
            break;
        if (!write_name_entry_here(entry, bank))
            return bank_err_io;
    }

    bank_name_entry added;
    memset(&added, 0, sizeof added);
    text_copy(added.name, sizeof added.name, name);
    added.data_index = timbre_number;
    added.in_use = 1;
    // k+1 is the first place not holding a smaller name; k is -1 when every name was moved, so the
    // new name lands at position 0.
    if (!write_name_entry(static_cast<uint16_t>(k + 1), added, bank))
        return bank_err_io;
    return timbre_number;
}

// Looks the name up, reads its timbre bytes and widens them into the record; a lookup miss and a
// read failure return different codes.
int16_t bank_read_timbre(const char* name, instrument_record& record, open_bank& bank)
{
    uint16_t timbre_number = 0;
    const int16_t found = bank_find_name(name, &timbre_number, bank);
    if (found < 0)
        return bank_err_io;
    if (found == 0)
        return bank_err_not_found;
    uint8_t bytes[bank_timbre_entry_size];
    bank_seek_data(timbre_number, bank);
    if (file_read(bank.handle, bytes, sizeof bytes) != sizeof bytes)
        return bank_err_io;
    bank_timbre_entry entry;
    bank_unpack_timbre_entry(bytes, entry);
    bank_record_from_timbre(entry, record);
    return bank_ok;
}

// The name length is checked before any write, so a name that does not fit its field never reaches
// the index.
int16_t bank_write_timbre(const char* name, const instrument_record& record, open_bank& bank)
{
    if (!name_fits_entry(name))
        return bank_err_io;
    bank_timbre_entry entry;
    bank_timbre_from_record(record, entry);
    uint8_t bytes[bank_timbre_entry_size];
    bank_pack_timbre_entry(entry, bytes);

    uint16_t timbre_number = 0;
    const int16_t found = bank_find_name(name, &timbre_number, bank);
    if (found < 0)
        return bank_err_io;
    // A new name takes the free entry's timbre number. Only then is it counted in used_count,
    // since bank_add_name reads the free entry at used_count.
    if (found == 0) {
        const int32_t added = bank_add_name(name, bank);
        if (added < 0)
            return bank_err_io;
        timbre_number = static_cast<uint16_t>(added);
        ++bank.header.used_count;
    }
    bank_seek_data(timbre_number, bank);
    if (file_write(bank.handle, bytes, sizeof bytes) != sizeof bytes)
        return bank_err_io;
    return bank_write_header(bank);
}

// Searches linearly and closes the gap by shifting later entries down one place. The removed
// entry, still holding its timbre number, is parked at the last used position. Returns 1 when
// removed, 0 when absent and -1 on error.
int16_t bank_remove_name(const char* name, open_bank& bank)
{
    bank_header& header = bank.header;
    bank_name_entry removed;
    uint16_t position = 0;
    for (;; ++position) {
        if (position >= header.used_count)
            return 0;
        if (bank_read_name_entry(position, removed, bank) < 0)
            return -1;
        if (bank_compare_names(name, removed.name) == 0)
            break;
    }
    for (uint16_t j = static_cast<uint16_t>(position + 1); j < header.used_count; ++j) {
        bank_name_entry entry;
        if (bank_read_name_entry(j, entry, bank) < 0 ||
            !write_name_entry(static_cast<uint16_t>(j - 1), entry, bank))
            return -1;
    }
    // The freed entry keeps its timbre number, so the next name added reuses
    // that timbre entry; its name is marked rather than cleared.
    removed.in_use = 0;
    removed.name[0] = '-';
    // Example: with A, B and C in use, removing A moves B and C to positions 0 and 1. A's old
    // entry goes to position 2 and used_count drops to 2.
    if (!write_name_entry(static_cast<uint16_t>(header.used_count - 1), removed, bank))
        return -1;
    --header.used_count;
    return bank_write_header(bank) == bank_ok ? 1 : -1;
}

// Maps bank_remove_name's 1, 0 and -1 to bank_ok, bank_err_not_found and bank_err_io.
int16_t bank_delete_timbre(const char* name, open_bank& bank)
{
    const int16_t removed = bank_remove_name(name, bank);
    if (removed < 0)
        return bank_err_io;
    return removed ? bank_ok : bank_err_not_found;
}
