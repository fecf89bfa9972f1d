/*
 * Turns an instrument file or a bank into a list of named timbres. read_instruments dispatches on
 * the kind that instrument_kind_of chose. An instrument file gives one sound, named after its
 * file. A bank is opened, each name entry in use is read together with its timbre entry, the bank
 * is closed, and the sounds are sorted with the bank's own name comparison and optionally narrowed
 * to one name. Each failure leaves a one-line message in `error` that names the file as
 * file_name_shown shows it.
 */
#include "veltoplay/instruments.h"

#include <errno.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "platform/files.h"
#include "capture/chip_script.h"

namespace {
bool ends_with_case_blind(std::string_view text, std::string_view ending)
{
    // Only the last characters are compared, ignoring case, so "PIANO.INS" matches ".ins". A text
    // shorter than the ending never matches.
    return text.size() >= ending.size()
           && strncasecmp(text.data() + text.size() - ending.size(), ending.data(), ending.size()) == 0;
}

void timbre_from_record(const instrument_record& record, named_timbre& sound)
{
    std::copy(std::begin(record.values), std::end(record.values), std::begin(sound.values));
}

bool read_instrument_file(const std::string& path, std::vector<named_timbre>& sounds, std::string& error)
{
    const std::string shown = file_name_shown(path);
    instrument_record record{};
    switch (instrument_read_file(path.c_str(), record)) {
    case instrument_ok:
        break;
    case instrument_err_short:
        error = shown + " is damaged: an instrument file holds at least "
                + std::to_string(instrument_short_size) + " bytes (58 with its waveforms)";
        return false;
    default:
        // Every result other than the two above is reported with errno as the failed read left it.
        error = "cannot read " + shown + ": " + strerror(errno);
        return false;
    }
    // The sound is named from the path alone, so "dir/PIANO.INS" gives "PIANO".
    named_timbre sound{instrument_name_of(path), {}};
    timbre_from_record(record, sound);
    sounds.push_back(sound);
    return true;
}

// Every name in use with its timbre, read entry by entry so that a damaged
// index or timbre area is noticed rather than searched past.
bool read_bank_entries(const std::string& path, open_bank& bank, std::vector<named_timbre>& sounds,
                       std::string& error)
{
    const std::string damaged = file_name_shown(path) + " is damaged: ";
    for (uint16_t position = 0; position < bank.header.used_count; ++position) {
        bank_name_entry entry;
        // Any result but 1 stops the whole read, so a bank is either heard in full or not at all.
        if (bank_read_name_entry(position, entry, bank) != 1) {
            error = damaged + "name entry " + std::to_string(position) + " is unreadable or not in use";
            return false;
        }
        // The index is checked before the seek, so the read never aims past the timbre area.
        if (entry.data_index >= bank.header.entry_count) {
            error = damaged + "name " + text_excerpt(entry.name) + " points past the timbre entries";
            return false;
        }
        uint8_t bytes[bank_timbre_entry_size];
        bank_seek_data(entry.data_index, bank);
        // A short read means the timbre area ends early, and it counts as damage.
        if (file_read(bank.handle, bytes, sizeof bytes) != sizeof bytes) {
            error = damaged + "the timbre of " + text_excerpt(entry.name) + " cannot be read";
            return false;
        }
        bank_timbre_entry timbre;
        bank_unpack_timbre_entry(bytes, timbre);
        instrument_record record;
        bank_record_from_timbre(timbre, record);
        named_timbre sound{entry.name, {}};
        timbre_from_record(record, sound);
        sounds.push_back(sound);
    }
    // The index is kept in name order; a bank whose index lost it is still heard in order.
    std::stable_sort(sounds.begin(), sounds.end(), [](const named_timbre& left, const named_timbre& right) {
        return bank_compare_names(left.name.c_str(), right.name.c_str()) < 0;
    });
    return true;
}

bool read_bank_file(const std::string& path, const std::string& only_name, std::vector<named_timbre>& sounds,
                    std::string& error)
{
    const std::string shown = file_name_shown(path);
    open_bank bank;
    switch (bank_open(path.c_str(), 0, bank)) {
    case bank_ok:
        break;
    case bank_err_signature:
        error = shown + " is not a bank file or is damaged: no VELTO- signature, or areas that do not fit the file";
        return false;
    default:
        error = "cannot read " + shown + ": " + strerror(errno);
        return false;
    }
    std::vector<named_timbre> all;
    const bool read = read_bank_entries(path, bank, all, error);
    // The bank is closed before the result is checked, so it is closed on failure as well as on
    // success.
    bank_close(bank);
    if (!read)
        return false;
    if (only_name.empty()) {
        sounds.insert(sounds.end(), all.begin(), all.end());
    } else {
        // This takes the first match in sorted order, using the bank's comparison rather than
        // plain string equality.
        const auto found = std::find_if(all.begin(), all.end(), [&](const named_timbre& sound) {
            return bank_compare_names(sound.name.c_str(), only_name.c_str()) == 0;
        });
        if (found == all.end()) {
            error = "no instrument named " + text_excerpt(only_name) + " in " + shown;
            return false;
        }
        sounds.push_back(*found);
    }
    // A bank with no names in use is refused here, whether or not a name was asked for.
    if (sounds.empty()) {
        error = shown + " holds no instruments";
        return false;
    }
    return true;
}
}

instrument_file_kind instrument_kind_of(std::string_view path, std::string_view head)
{
    // The name's ending wins, so a file ending in .ins is never checked for the bank signature.
    if (ends_with_case_blind(path, ".ins"))
        return instrument_file_kind::instrument;
    if (ends_with_case_blind(path, ".bnk"))
        return instrument_file_kind::bank;
    // The signature is looked for from byte 2 onward, and the head must hold all of it.
    if (head.size() >= 2 + sizeof bank_signature
        && memcmp(head.data() + 2, bank_signature, sizeof bank_signature) == 0)
        return instrument_file_kind::bank;
    return instrument_file_kind::other;
}

std::string instrument_name_of(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Everything from the first '.' on is cut, so "A.B.INS" gives "A". A name with no '.' is kept
    // whole.
    return std::string(name.substr(0, name.find('.')));
}

bool read_instruments(const std::string& path, instrument_file_kind kind, const std::string& only_name,
                      std::vector<named_timbre>& sounds, std::string& error)
{
    // Every kind other than instrument, including other, is read as a bank.
    if (kind == instrument_file_kind::instrument)
        return read_instrument_file(path, sounds, error);
    return read_bank_file(path, only_name, sounds, error);
}
