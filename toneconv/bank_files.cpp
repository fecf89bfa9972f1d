// Our own banks and instrument files, read and written only through the bank code.
#include <sys/stat.h>

#include <cstring>

#include "bank/bank.h"
#include "formats/bank_timbre.h"
#include "toneconv/toneconv.h"

namespace {
// Text after the last '/', or the whole path when there is none: "dir/PIANO.INS" gives
// "PIANO.INS".
std::string file_part(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The record becomes a bank timbre entry whose packed bytes are kept on the instrument with
// has_timbre_entry set. voices[0] is decoded from those same bytes, so the two agree until fitting
// changes the voice.
instrument instrument_from_record(const std::string& name, const instrument_record& record)
{
    bank_timbre_entry entry;
    bank_timbre_from_record(record, entry);
    instrument sound;
    sound.name = name;
    bank_pack_timbre_entry(entry, sound.timbre_entry.data());
    sound.has_timbre_entry = true;
    sound.voices[0] = voice_from_timbre_entry(sound.timbre_entry.data());
    return sound;
}

// The record the bank code reads back for an instrument: its own entry when it
// still describes its voice, else one built from the registers.
instrument_record record_for(const instrument& sound)
{
    bank_timbre_entry entry;
    uint8_t bytes[timbre_entry_bytes];
    // The kept entry is reused only while decoding it still yields voices[0]; once fitting has
    // changed the voice, a fresh entry is built from its registers so that the written record
    // follows the voice.
    if (sound.has_timbre_entry && voice_from_timbre_entry(sound.timbre_entry.data()) == sound.voices[0])
        std::memcpy(bytes, sound.timbre_entry.data(), timbre_entry_bytes);
    else
        timbre_entry_from_voice(sound.voices[0], bytes);
    bank_unpack_timbre_entry(bytes, entry);
    instrument_record record;
    bank_record_from_timbre(entry, record);
    return record;
}
}

input_result read_bank_file(const std::string& path)
{
    input_result result;
    open_bank bank;
    const int16_t opened = bank_open(path.c_str(), 0, bank);
    // A file that cannot be opened is told apart from one whose signature or layout is refused.
    if (opened == bank_err_open) {
        result.error = path + ": cannot be opened";
        return result;
    }
    if (opened != bank_ok) {
        result.error = path + ": byte 0: not a sound bank file (signature, or index and timbre areas that do not fit the file)";
        return result;
    }
    for (uint32_t position = 0; position < bank.header.used_count; ++position) {
        // The byte position of this name entry, used only in messages: entry n lies n entry sizes
        // past the header's name_offset.
        const size_t entry_offset = bank.header.name_offset + size_t{bank_name_entry_size} * position;
        bank_name_entry entry;
        const int16_t got = bank_read_name_entry(static_cast<uint16_t>(position), entry, bank);
        // 1 is a name entry in use; 0 is a free entry inside the used count and is reported as
        // such; any other value is reported only as damage. Every exit after bank_open closes the
        // bank.
        if (got != 1) {
            result.error = path + ": byte " + std::to_string(entry_offset) + ": damaged name entry " +
                           std::to_string(position) + (got == 0 ? " (free inside the names in use)" : "");
            bank_close(bank);
            return result;
        }
        instrument_record record;
        // The timbre is looked up by name, so an index out of name order fails here, as does a
        // cut-off entry.
        if (bank_read_timbre(entry.name, record, bank) != bank_ok) {
            result.error = path + ": byte " + std::to_string(entry_offset) + ": name entry " + std::to_string(position) +
                           " cannot be found or read (index out of name order, or its timbre entry is cut off)";
            bank_close(bank);
            return result;
        }
        result.set.instruments.push_back(instrument_from_record(entry.name, record));
    }
    bank_close(bank);
    result.ok = true;
    return result;
}

input_result read_ins_file(const std::string& path)
{
    input_result result;
    instrument_record record;
    const int16_t read = instrument_read_file(path.c_str(), record);
    if (read == instrument_err_open) {
        result.error = path + ": cannot be opened";
        return result;
    }
    if (read != instrument_ok) {
        struct stat info{};
        // The message's byte position is the file's size as stat reports it, or 0 when stat fails.
        const long long size = ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
        result.error = path + ": byte " + std::to_string(size) + ": truncated: an instrument file has " +
                       std::to_string(instrument_record_size) + " bytes (or " + std::to_string(instrument_short_size) +
                       " without the waveforms)";
        return result;
    }
    const std::string file_name = file_part(path);
    // The instrument takes the file name up to its first dot: "dir/PIANO.INS" gives "PIANO", and
    // "A.B.INS" gives "A".
    const std::string name = file_name.substr(0, file_name.find('.'));
    instrument sound = instrument_from_record(name, record);
    // Only the low byte of each word reaches a bank; say so when a high byte held more than its sign.
    instrument_record kept = record_for(sound);
    // Packing through record_for and comparing values finds what a bank would drop; that loss goes
    // to lost, and the read still succeeds.
    if (std::memcmp(kept.values, record.values, sizeof record.values) != 0)
        result.lost.push_back(name + ": high bytes of its 16-bit values (only the low byte of each is kept)");
    result.set.instruments.push_back(std::move(sound));
    result.ok = true;
    return result;
}

// Returns an empty string on success, else the message to show. A failed write leaves the partial
// file at path; toneconv passes a path inside its staging folder.
std::string write_bank_file(const std::string& path, const instrument_set& set)
{
    open_bank bank;
    if (bank_create(path.c_str(), bank) != bank_ok)
        return path + ": cannot be created";
    // The bank grows once to the size that adding one name at a time would
    // reach (a whole number of growth steps), instead of moving every timbre
    // entry at each step; the file comes out the same.
    const size_t steps = (set.instruments.size() + bank_grow_step - 1) / bank_grow_step;
    if (steps > 0 && bank_grow(static_cast<uint16_t>(steps * bank_grow_step), bank) != bank_ok) {
        bank_close(bank);
        return path + ": cannot be written (disk full?)";
    }
    for (const instrument& sound : set.instruments)
        if (bank_write_timbre(sound.name.c_str(), record_for(sound), bank) != bank_ok) {
            bank_close(bank);
            return path + ": cannot be written (disk full?)";
        }
    // A nonzero result from closing is reported as a file not written in full.
    if (bank_close(bank) != 0)
        return path + ": cannot be written in full";
    return "";
}

std::vector<uint8_t> ins_file_image(const instrument& sound)
{
    std::vector<uint8_t> image(instrument_file_size);
    // The image is prepared first and the record packed over it, so bytes the record does not
    // cover come from instrument_prepare_image.
    instrument_prepare_image(image.data());
    instrument_pack_record(record_for(sound), image.data());
    return image;
}
