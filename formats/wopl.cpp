// WOPL banks and OPLI instruments. Both hold the same instrument entry: a name,
// note offsets, velocity offset, second-voice detune, percussion key, flags,
// two connection bytes and four 5-byte operator blocks, carrier first. The
// file version is little-endian; every other 16-bit field is big-endian.
#include <cstring>
#include <map>

#include "formats/bytes.h"
#include "formats/formats.h"
#include "formats/placement.h"

using namespace format_bytes;

namespace {
// The 11 compared bytes include the string's terminating zero, so a signature followed by any
// other byte is rejected.
constexpr char bank_magic[11] = "WOPL3-BANK";
constexpr char instrument_magic[11] = "WOPL3-INST";
constexpr size_t magic_size = 11;
// The version at 0x0B is little-endian; the two bank counts that follow at 0x0D and 0x0F are
// big-endian, and the flags and volume-model bytes come after them.
constexpr size_t version_offset = 0x0B;
constexpr size_t melodic_count_offset = 0x0D;
constexpr size_t percussion_count_offset = 0x0F;
constexpr size_t global_flags_offset = 0x11;
constexpr size_t volume_model_offset = 0x12;
constexpr uint8_t global_deep_tremolo = 0x01;
constexpr uint8_t global_deep_vibrato = 0x02;
// Each bank's metadata is a 32-byte name followed by the MIDI LSB and MSB bytes, 34 in all.
constexpr size_t bank_meta_size = 34;
constexpr size_t bank_name_field = 32;
constexpr uint16_t first_version_with_bank_names = 2;
constexpr uint16_t first_version_with_delays = 3;
// 62 bytes end where the second modulator's block ends (0x39 + 5 = 0x3E); version 3 entries add
// two big-endian delays at 0x3E and 0x40, making 66.
constexpr size_t entry_size = 62;
constexpr size_t entry_size_with_delays = 66;
// In an OPLI file, a single kind byte (0 melodic, 1 percussion) sits after the version, and one
// entry without delays follows it.
constexpr size_t opli_kind_offset = 0x0D;
constexpr size_t opli_entry_offset = 0x0E;
constexpr uint16_t opli_plain_version = 2;

// Entry fields.
constexpr size_t rec_note_offset_1 = 0x20;
// The two note offsets are signed 16-bit big-endian values, one for each voice.
constexpr size_t rec_note_offset_2 = 0x22;
constexpr size_t rec_velocity_offset = 0x24;
constexpr size_t rec_detune = 0x25;
constexpr size_t rec_percussion_key = 0x26;
constexpr size_t rec_flags = 0x27;
constexpr size_t rec_connection_1 = 0x28;
constexpr size_t rec_connection_2 = 0x29;
// Four 5-byte operator blocks lie back to back: carrier and modulator of voice 1, then carrier and
// modulator of voice 2.
constexpr size_t rec_carrier_1 = 0x2A;
constexpr size_t rec_modulator_1 = 0x2F;
constexpr size_t rec_carrier_2 = 0x34;
constexpr size_t rec_modulator_2 = 0x39;
constexpr size_t rec_key_on_delay = 0x3E;
constexpr size_t rec_key_off_delay = 0x40;

constexpr uint8_t flag_four_operator = 0x01;
constexpr uint8_t flag_pseudo_four_operator = 0x02;
constexpr uint8_t flag_blank = 0x04;
// In the flags byte, bits 0-1 hold the operator layout, bit 2 marks a blank entry and bits 3-5
// hold the rhythm drum.
constexpr uint8_t drum_shift = 3;
constexpr uint8_t drum_mask = 0x07;
// Drum values above this one are rejected on reading.
constexpr uint8_t last_drum = static_cast<uint8_t>(rhythm_drum::hi_hat);

// The byte order here must match put_operator's, so that reading then writing gives back the same
// five bytes.
fm_operator read_operator(const uint8_t* block) { return {block[0], block[1], block[2], block[3], block[4]}; }

void put_operator(uint8_t* block, const fm_operator& op)
{
    block[0] = op.characteristic;
    block[1] = op.level;
    block[2] = op.attack_decay;
    block[3] = op.sustain_release;
    block[4] = op.wave;
}

// A damaged entry stops the whole read, while a blank one is only skipped.
enum class entry_kind { sound, blank, damaged };

// `entry_offset` is where the entry lies in the file, for messages.
entry_kind read_entry(const uint8_t* rec, bool has_delays, size_t entry_offset, instrument& sound, format_error& error)
{
    // A blank entry returns before `sound` is touched, and its drum bits are never checked.
    const uint8_t flags = rec[rec_flags];
    if (flags & flag_blank)
        return entry_kind::blank;
    // For example, flags 0x1B give drum (0x1B >> 3) & 7 = 3, and operator bits 0x03 give a double
    // voice.
    const uint8_t drum = (flags >> drum_shift) & drum_mask;
    if (drum > last_drum) {
        fail(error, entry_offset + rec_flags, "unknown rhythm-drum value in the instrument flags");
        return entry_kind::damaged;
    }
    sound.name = read_name(rec, wopl_name_capacity);
    sound.voices[0].note_offset = static_cast<int16_t>(u16be(rec + rec_note_offset_1));
    sound.voices[1].note_offset = static_cast<int16_t>(u16be(rec + rec_note_offset_2));
    sound.velocity_offset = static_cast<int8_t>(rec[rec_velocity_offset]);
    sound.second_voice_detune = static_cast<int8_t>(rec[rec_detune]);
    // A percussion key of 0 stands for "no fixed note", so a fixed note of 0 cannot be told apart
    // from none.
    sound.has_fixed_note = rec[rec_percussion_key] != 0;
    sound.fixed_note = rec[rec_percussion_key];
    // Both bits make a double voice (the editor always sets both); 0x02 alone plays as one voice.
    const uint8_t operators = flags & (flag_four_operator | flag_pseudo_four_operator);
    // Operator bits 0x01 give four_operator; both 0 and 0x02 alone give single.
    sound.layout = operators == (flag_four_operator | flag_pseudo_four_operator) ? voice_layout::double_voice
                   : operators == flag_four_operator                            ? voice_layout::four_operator
                                                                                : voice_layout::single;
    sound.drum = static_cast<rhythm_drum>(drum);
    sound.voices[0].connection = rec[rec_connection_1];
    sound.voices[1].connection = rec[rec_connection_2];
    sound.voices[0].carrier = read_operator(rec + rec_carrier_1);
    sound.voices[0].modulator = read_operator(rec + rec_modulator_1);
    sound.voices[1].carrier = read_operator(rec + rec_carrier_2);
    sound.voices[1].modulator = read_operator(rec + rec_modulator_2);
    // Without delays, both delay fields keep whatever values `sound` already held.
    if (has_delays) {
        sound.key_on_delay_ms = u16be(rec + rec_key_on_delay);
        sound.key_off_delay_ms = u16be(rec + rec_key_off_delay);
    }
    return entry_kind::sound;
}

// The target bytes are expected to be zeroed already; both writers pass zero-filled buffers, so
// the blank bit and bits 6-7 stay clear.
void put_entry(uint8_t* rec, const instrument& sound, bool has_delays)
{
    put_name(rec, wopl_name_capacity, sound.name);
    put_u16be(rec + rec_note_offset_1, static_cast<uint16_t>(sound.voices[0].note_offset));
    put_u16be(rec + rec_note_offset_2, static_cast<uint16_t>(sound.voices[1].note_offset));
    rec[rec_velocity_offset] = static_cast<uint8_t>(sound.velocity_offset);
    rec[rec_detune] = static_cast<uint8_t>(sound.second_voice_detune);
    rec[rec_percussion_key] = sound.has_fixed_note ? sound.fixed_note : 0;
    const uint8_t operators = sound.layout == voice_layout::double_voice
                                  ? flag_four_operator | flag_pseudo_four_operator
                              : sound.layout == voice_layout::four_operator ? flag_four_operator
                                                                            : 0;
    // The layout bits and the drum shifted into bits 3-5 are merged, mirroring how read_entry
    // splits them.
    rec[rec_flags] = static_cast<uint8_t>(operators | (static_cast<uint8_t>(sound.drum) << drum_shift));
    rec[rec_connection_1] = sound.voices[0].connection;
    rec[rec_connection_2] = sound.voices[1].connection;
    put_operator(rec + rec_carrier_1, sound.voices[0].carrier);
    put_operator(rec + rec_modulator_1, sound.voices[0].modulator);
    put_operator(rec + rec_carrier_2, sound.voices[1].carrier);
    put_operator(rec + rec_modulator_2, sound.voices[1].modulator);
    if (has_delays) {
        put_u16be(rec + rec_key_on_delay, sound.key_on_delay_ms);
        put_u16be(rec + rec_key_off_delay, sound.key_off_delay_ms);
    }
}

// An entry without a name, sound or setting (whatever bytes hide after a
// name's terminator or in the reserved flag bits).
bool holds_nothing(const instrument& sound)
{
    // A default-built instrument is the yardstick for "empty" in the layout and voice comparisons.
    const instrument nothing;
    return sound.name.empty() && sound.layout == nothing.layout && sound.voices[0] == nothing.voices[0] &&
           sound.voices[1] == nothing.voices[1] && sound.second_voice_detune == 0 && sound.velocity_offset == 0 &&
           !sound.has_fixed_note && sound.drum == rhythm_drum::none && sound.key_on_delay_ms == 0 &&
           sound.key_off_delay_ms == 0;
}

bool read_version(const uint8_t* data, uint16_t& version, format_error& error)
{
    version = u16le(data + version_offset);
    // Versions above wopl_newest_version are refused as well as 0.
    if (version < 1 || version > wopl_newest_version)
        return fail(error, version_offset, "version " + std::to_string(version) + " is not one of 1 to 3");
    return true;
}
}

// A bank index is split into two 7-bit MIDI bytes: index 130 gives LSB 2 and MSB 1.
program_bank numbered_bank(size_t index)
{
    constexpr size_t midi_byte = 0x80;
    return {"", static_cast<uint8_t>(index % midi_byte), static_cast<uint8_t>(index / midi_byte % midi_byte)};
}

bool read_wopl(const uint8_t* data, size_t size, instrument_set& set, format_error& error)
{
    // The size is checked before memcmp, so a short buffer is never read past its end.
    if (size < magic_size || std::memcmp(data, bank_magic, magic_size) != 0)
        return fail(error, 0, "not a WOPL bank (no WOPL3-BANK signature)");
    if (size < wopl_header_size)
        return fail(error, size, "truncated: the WOPL header is " + std::to_string(wopl_header_size) + " bytes");
    uint16_t version = 0;
    if (!read_version(data, version, error))
        return false;
    const size_t melodic = u16be(data + melodic_count_offset);
    const size_t percussion = u16be(data + percussion_count_offset);
    const bool has_names = version >= first_version_with_bank_names;
    const bool has_delays = version >= first_version_with_delays;
    const size_t stride = has_delays ? entry_size_with_delays : entry_size;
    // 16-bit counts keep every product far inside size_t.
    const size_t banks = melodic + percussion;
    // Example for version 3 with one melodic and one percussion bank: the header size + 2 × 34 + 2
    // × 66 × wopl_programs.
    const size_t expected = wopl_header_size + (has_names ? bank_meta_size * banks : 0) + stride * wopl_programs * banks;
    if (size < expected)
        return fail(error, size, "truncated: " + std::to_string(melodic) + " melodic and " + std::to_string(percussion) +
                                     " percussion banks need " + std::to_string(expected) + " bytes, the file ends after " +
                                     std::to_string(size));
    // The file must be exactly as long as its counts say; trailing bytes are an error, not
    // ignored.
    if (size > expected)
        return fail(error, expected, "unexpected data after the last bank (" + std::to_string(size - expected) +
                                         " more bytes)");

    set.deep_tremolo = data[global_flags_offset] & global_deep_tremolo;
    set.deep_vibrato = data[global_flags_offset] & global_deep_vibrato;
    set.volume_model = data[volume_model_offset];
    // The bank lists are replaced, but instruments are appended to whatever `set` already holds.
    set.melodic_banks.assign(melodic, program_bank{});
    set.percussion_banks.assign(percussion, program_bank{});
    size_t offset = wopl_header_size;
    // All bank metadata comes first, melodic banks then percussion, before any entry.
    if (has_names) {
        for (size_t b = 0; b < banks; ++b, offset += bank_meta_size) {
            program_bank& meta = b < melodic ? set.melodic_banks[b] : set.percussion_banks[b - melodic];
            meta.name = read_name(data + offset, bank_name_field);
            meta.midi_lsb = data[offset + bank_name_field];
            meta.midi_msb = data[offset + bank_name_field + 1];
        }
    }
    // Entries follow in the same bank order, wopl_programs per bank; `offset` carries on from the
    // end of the metadata.
    for (size_t b = 0; b < banks; ++b) {
        for (size_t program = 0; program < wopl_programs; ++program, offset += stride) {
            instrument sound;
            const entry_kind kind = read_entry(data + offset, has_delays, offset, sound, error);
            if (kind == entry_kind::damaged)
                return false;
            // Version 1 and 2 have no blank flag: an unused entry holds nothing.
            if (kind == entry_kind::blank || holds_nothing(sound))
                continue;
            sound.placed = true;
            sound.percussion = b >= melodic;
            // Percussion bank numbers count from 0 within their own kind.
            sound.bank = static_cast<uint16_t>(sound.percussion ? b - melodic : b);
            sound.program = static_cast<uint8_t>(program);
            set.instruments.push_back(std::move(sound));
        }
    }
    return true;
}

// Placed instruments claim their bank/program slot first, and the first of any duplicates wins.
// Every instrument left over, whether unplaced or displaced, takes the lowest free slot of its
// kind. The file is always written in the newest version, with bank names and delays.
std::vector<uint8_t> write_wopl(const instrument_set& set, std::vector<placement_note>& notes)
{
    // Slots of each kind, numbered bank * 128 + program; banks are added as they fill.
    constexpr size_t most_slots = size_t{0xFFFF} * wopl_programs;
    std::map<size_t, const instrument*> slots[2];
    std::vector<bool> done(set.instruments.size(), false);
    for (size_t i = 0; i < set.instruments.size(); ++i) {
        const instrument& sound = set.instruments[i];
        if (!sound.placed)
            continue;
        const size_t slot = sound.bank * wopl_programs + sound.program;
        // The bool `percussion` indexes the pair: 0 is melodic, 1 percussion. A failed emplace
        // leaves the instrument for the second pass.
        if (slots[sound.percussion].emplace(slot, &sound).second)
            done[i] = true;
    }
    size_t next_free[2] = {0, 0};
    for (size_t i = 0; i < set.instruments.size(); ++i) {
        if (done[i])
            continue;
        const instrument& sound = set.instruments[i];
        auto& kind = slots[sound.percussion];
        // `next_free` only ever moves forward, because slots are only added, so each kind's scan
        // covers the slots once over the whole loop.
        size_t& slot = next_free[sound.percussion];
        while (slot < most_slots && kind.count(slot))
            ++slot;
        if (slot >= most_slots) {
            notes.push_back({i, "skipped: no free WOPL bank left", true});
            continue;
        }
        kind.emplace(slot, &sound);
        // Only an instrument that lost its own place gets a note; unplaced ones are put in a free
        // slot silently.
        if (sound.placed)
            notes.push_back({i,
                             "moved from its place (" + describe_place(sound) + ", taken) to bank " +
                                 std::to_string(slot / wopl_programs) + ", " +
                                 (sound.percussion ? "drum note " : "program ") + std::to_string(slot % wopl_programs),
                             false});
    }

    const std::vector<program_bank>* known[2] = {&set.melodic_banks, &set.percussion_banks};
    size_t counts[2];
    for (int kind = 0; kind < 2; ++kind) {
        counts[kind] = known[kind]->size();
        // A kind gets at least as many banks as the set names, and enough to reach its highest
        // slot: one named bank with a slot in bank 2 gives 3.
        if (!slots[kind].empty())
            counts[kind] = std::max(counts[kind], slots[kind].rbegin()->first / wopl_programs + 1);
    }
    const size_t banks = counts[0] + counts[1];
    // The buffer starts zeroed, so everything not written below stays 0.
    std::vector<uint8_t> bytes(wopl_header_size + bank_meta_size * banks + entry_size_with_delays * wopl_programs * banks,
                               0);
    std::memcpy(bytes.data(), bank_magic, magic_size);
    put_u16le(bytes.data() + version_offset, wopl_newest_version);
    put_u16be(bytes.data() + melodic_count_offset, static_cast<uint16_t>(counts[0]));
    put_u16be(bytes.data() + percussion_count_offset, static_cast<uint16_t>(counts[1]));
    bytes[global_flags_offset] =
        static_cast<uint8_t>((set.deep_tremolo ? global_deep_tremolo : 0) | (set.deep_vibrato ? global_deep_vibrato : 0));
    bytes[volume_model_offset] = set.volume_model;
    size_t offset = wopl_header_size;
    // Metadata is written melodic then percussion, the order read_wopl expects.
    for (int kind = 0; kind < 2; ++kind)
        for (size_t b = 0; b < counts[kind]; ++b, offset += bank_meta_size) {
            // Banks the set did not name are numbered by their position.
            const program_bank meta = b < known[kind]->size() ? (*known[kind])[b] : numbered_bank(b);
            put_name(bytes.data() + offset, bank_name_field, meta.name);
            bytes[offset + bank_name_field] = meta.midi_lsb;
            bytes[offset + bank_name_field + 1] = meta.midi_msb;
        }
    for (int kind = 0; kind < 2; ++kind)
        for (size_t slot = 0; slot < counts[kind] * wopl_programs; ++slot, offset += entry_size_with_delays) {
            const auto found = slots[kind].find(slot);
            // An empty slot, or an instrument that holds nothing, is written with only the blank
            // flag set.
            if (found == slots[kind].end() || holds_nothing(*found->second))
                bytes[offset + rec_flags] = flag_blank;
            else
                put_entry(bytes.data() + offset, *found->second, true);
        }
    return bytes;
}

bool read_opli(const uint8_t* data, size_t size, instrument_set& set, format_error& error)
{
    if (size < magic_size || std::memcmp(data, instrument_magic, magic_size) != 0)
        return fail(error, 0, "not an OPLI instrument (no WOPL3-INST signature)");
    if (!check_size(size, opli_size, "an OPLI instrument", error))
        return false;
    uint16_t version = 0;
    if (!read_version(data, version, error))
        return false;
    const uint8_t kind = data[opli_kind_offset];
    if (kind > 1)
        return fail(error, opli_kind_offset, "kind " + std::to_string(kind) + " is neither melodic (0) nor percussion (1)");
    instrument sound;
    // The OPLI entry is read without delays, whatever its version.
    const entry_kind read = read_entry(data + opli_entry_offset, false, opli_entry_offset, sound, error);
    if (read == entry_kind::damaged)
        return false;
    if (read == entry_kind::blank)
        return fail(error, opli_entry_offset + rec_flags, "the instrument is marked blank");
    // Only the kind is set here; `placed`, bank and program keep their defaults.
    sound.percussion = kind == 1;
    set.instruments.push_back(std::move(sound));
    return true;
}

std::vector<uint8_t> write_opli(const instrument& sound)
{
    std::vector<uint8_t> bytes(opli_size, 0);
    std::memcpy(bytes.data(), instrument_magic, magic_size);
    // The rhythm-drum flag bits came with version 3; plain instruments keep the common version.
    put_u16le(bytes.data() + version_offset, sound.drum == rhythm_drum::none ? opli_plain_version : wopl_newest_version);
    bytes[opli_kind_offset] = sound.percussion ? 1 : 0;
    // The entry is written without delays, so they are not stored in an OPLI file.
    put_entry(bytes.data() + opli_entry_offset, sound, false);
    return bytes;
}
