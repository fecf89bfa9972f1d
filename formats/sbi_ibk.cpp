// SBI single instruments and IBK banks: both carry the same 16-byte record,
// the eleven register values of one 2-operator voice in M/C pairs, then the
// percussion voice, transpose and drum pitch that later editors added.
#include <cstring>

#include "formats/bytes.h"
#include "formats/formats.h"
#include "formats/placement.h"

using namespace format_bytes;

namespace {
constexpr uint8_t sbi_magic[4] = {'S', 'B', 'I', 0x1A};
// One plug-in writes 0x1D as the last magic byte and fills the extension bytes with spaces.
constexpr uint8_t sbi_plugin_magic_end = 0x1D;
constexpr uint8_t sbi_two_op_magic[4] = {'2', 'O', 'P', 0x1A};
constexpr uint8_t sbi_four_op_magic[4] = {'4', 'O', 'P', 0x1A};
constexpr uint8_t ibk_magic[4] = {'I', 'B', 'K', 0x1A};

constexpr size_t magic_size = 4;
constexpr size_t sbi_name_offset = 0x04;
// 0x24 = 36: four signature bytes and the 32-byte name field; with a 16-byte record that makes the
// 52 bytes of sbi_size, and with only the 11 register bytes the 47 of sbi_shortest.
constexpr size_t sbi_record_offset = 0x24;
// 0x2F = 0x24 + 11: the second voice directly follows the first voice's register bytes and ends at
// byte 58, sbi_four_op_shortest.
constexpr size_t sbi_four_op_second_offset = 0x2F;
constexpr size_t record_size = 16;
constexpr size_t voice_bytes = 11;  // the register part of a record
// 0x804 = 4 + 128 records of 16 bytes; 128 names of 9 bytes then end at 3204, ibk_size.
constexpr size_t ibk_names_offset = 0x804;
constexpr size_t ibk_name_field = 9;

// Record bytes 11-13.
constexpr size_t rec_percussion = 11;
constexpr size_t rec_transpose = 12;
constexpr size_t rec_drum_pitch = 13;
// Percussion voice numbers of byte 11: 6 bass drum ... 10 hi-hat.
constexpr uint8_t first_drum_voice = 6;
constexpr uint8_t last_drum_voice = 10;

// Registers are stored in modulator/carrier pairs, modulator first: bytes 0-1 characteristic, 2-3
// level, 4-5 attack/decay, 6-7 sustain/release, 8-9 wave, then the connection at byte 10.
void read_voice(const uint8_t* r, fm_voice& voice)
{
    voice.modulator = {r[0], r[2], r[4], r[6], r[8]};
    voice.carrier = {r[1], r[3], r[5], r[7], r[9]};
    voice.connection = r[10];
}

void put_voice(uint8_t* r, const fm_voice& voice)
{
    const fm_operator& m = voice.modulator;
    const fm_operator& c = voice.carrier;
    const uint8_t bytes[voice_bytes] = {m.characteristic, c.characteristic, m.level,          c.level,
                                        m.attack_decay,   c.attack_decay,   m.sustain_release, c.sustain_release,
                                        m.wave,           c.wave,           voice.connection};
    std::memcpy(r, bytes, voice_bytes);
}

// With trust_extension false, bytes 11-13 are ignored and the drum, transpose and fixed note keep
// their defaults.
void read_record(const uint8_t* r, bool trust_extension, instrument& sound)
{
    read_voice(r, sound.voices[0]);
    if (!trust_extension)
        return;
    // A value outside 6-10 leaves no drum; byte 8 gives 8 - 6 + 1 = 3, the tom-tom.
    if (r[rec_percussion] >= first_drum_voice && r[rec_percussion] <= last_drum_voice)
        sound.drum = static_cast<rhythm_drum>(r[rec_percussion] - first_drum_voice + 1);
    // The transpose byte is signed: 0xFE reads as -2 semitones.
    sound.voices[0].note_offset = static_cast<int8_t>(r[rec_transpose]);
    // A stored 0 means no drum pitch, so it reads back as no fixed note.
    if (r[rec_drum_pitch] != 0) {
        sound.has_fixed_note = true;
        sound.fixed_note = r[rec_drum_pitch];
    }
}

// Byte 11 stays as the caller left it when there is no drum; the zero-filled buffers of write_sbi
// and write_ibk leave it 0.
void put_record(uint8_t* r, const instrument& sound)
{
    put_voice(r, sound.voices[0]);
    if (sound.drum != rhythm_drum::none)
        r[rec_percussion] = static_cast<uint8_t>(first_drum_voice + static_cast<uint8_t>(sound.drum) - 1);
    // The note offset keeps only its low byte, so -2 is stored as 0xFE.
    r[rec_transpose] = static_cast<uint8_t>(sound.voices[0].note_offset);
    r[rec_drum_pitch] = sound.has_fixed_note ? sound.fixed_note : 0;
}
}

bool read_sbi(const uint8_t* data, size_t size, instrument_set& set, format_error& error)
{
    // Four bytes are needed before any signature can be compared.
    if (size < magic_size)
        return fail(error, size, "truncated: no SBI signature");
    instrument sound;
    if (std::memcmp(data, sbi_four_op_magic, magic_size) == 0) {
        if (size < sbi_four_op_shortest)
            return fail(error, size, "truncated: a 4-operator SBI file has at least " +
                                         std::to_string(sbi_four_op_shortest) + " bytes");
        // 58 to 60 bytes are accepted, because the last two bytes are unused.
        if (size > sbi_four_op_size)
            return fail(error, sbi_four_op_size, "unexpected data after the end of a 4-operator SBI file");
        sound.name = read_name(data + sbi_name_offset, sbi_four_op_name_capacity);
        sound.layout = voice_layout::four_operator;
        read_voice(data + sbi_record_offset, sound.voices[0]);
        read_voice(data + sbi_four_op_second_offset, sound.voices[1]);
        set.instruments.push_back(std::move(sound));
        return true;
    }
    // The plug-in form starts with "SBI" like the standard one but ends its signature with 0x1D.
    const bool plugin = std::memcmp(data, sbi_magic, magic_size - 1) == 0 && data[3] == sbi_plugin_magic_end;
    if (std::memcmp(data, sbi_magic, magic_size) != 0 && std::memcmp(data, sbi_two_op_magic, magic_size) != 0 &&
        !plugin)
        return fail(error, 0, "not an SBI file (no SBI, 2OP or 4OP signature)");
    if (size < sbi_shortest)
        return fail(error, size, "truncated: an SBI file has at least " + std::to_string(sbi_shortest) + " bytes");
    if (size > sbi_size)
        return fail(error, sbi_size, "unexpected data after the end of an SBI file");
    // Short files lack trailing record bytes, which read as zero.
    uint8_t record[record_size] = {};
    // The size is 47 to 52 here, so 11 to 16 bytes are copied; a 47-byte file copies only the
    // register bytes, leaving bytes 11-15 zero.
    std::memcpy(record, data + sbi_record_offset, size - sbi_record_offset);
    sound.name = read_name(data + sbi_name_offset, sbi_name_capacity);
    // A plug-in's extension bytes hold spaces, so they are not read as drum, transpose or pitch.
    read_record(record, !plugin, sound);
    set.instruments.push_back(std::move(sound));
    return true;
}

std::vector<uint8_t> write_sbi(const instrument& sound)
{
    // The 4-operator form has no record extension, so the drum, transposes and fixed note are not
    // written.
    if (sound.layout == voice_layout::four_operator) {
        std::vector<uint8_t> bytes(sbi_four_op_size, 0);
        std::memcpy(bytes.data(), sbi_four_op_magic, magic_size);
        put_name(bytes.data() + sbi_name_offset, sbi_four_op_name_capacity, sound.name);
        put_voice(bytes.data() + sbi_record_offset, sound.voices[0]);
        put_voice(bytes.data() + sbi_four_op_second_offset, sound.voices[1]);
        return bytes;
    }
    std::vector<uint8_t> bytes(sbi_size, 0);
    std::memcpy(bytes.data(), sbi_magic, magic_size);
    put_name(bytes.data() + sbi_name_offset, sbi_name_capacity, sound.name);
    put_record(bytes.data() + sbi_record_offset, sound);
    return bytes;
}

bool read_ibk(const uint8_t* data, size_t size, instrument_set& set, format_error& error)
{
    if (size < magic_size || std::memcmp(data, ibk_magic, magic_size) != 0)
        return fail(error, 0, "not an IBK bank (no IBK signature)");
    if (!check_size(size, ibk_size, "an IBK bank", error))
        return false;
    for (size_t slot = 0; slot < ibk_slots; ++slot) {
        const uint8_t* record = data + magic_size + record_size * slot;
        const uint8_t* name = data + ibk_names_offset + ibk_name_field * slot;
        // Unused slots are zero records without a name (silent: attack rate 0).
        if (all_zero(record, record_size) && name[0] == 0)
            continue;
        instrument sound;
        sound.name = read_name(name, ibk_name_field);
        // Bank records are always read with their extension bytes.
        read_record(record, true, sound);
        sound.placed = true;
        // The slot is the program number; bank stays 0 and the instrument is melodic.
        sound.program = static_cast<uint8_t>(slot);
        set.instruments.push_back(std::move(sound));
    }
    return true;
}

std::vector<uint8_t> write_ibk(const instrument_set& set, std::vector<placement_note>& notes)
{
    const std::vector<const instrument*> slots = place_in_slots(
        set.instruments, ibk_slots,
        [](const instrument& sound) -> long {
            // Only a placed bank-0 melodic instrument keeps its program as its slot; a percussion
            // or other-bank one takes the first free slot of all 128 and, being placed, gets a
            // note that it moved.
            return sound.placed && sound.bank == 0 && !sound.percussion ? sound.program : -1;
        },
        [](const instrument&) { return slot_range{0, ibk_slots}; }, "IBK slot", notes);
    std::vector<uint8_t> bytes(ibk_size, 0);
    std::memcpy(bytes.data(), ibk_magic, magic_size);
    for (size_t slot = 0; slot < ibk_slots; ++slot) {
        if (!slots[slot])
            continue;
        put_record(bytes.data() + magic_size + record_size * slot, *slots[slot]);
        // Eight characters at most, so the ninth byte stays the terminator.
        put_name(bytes.data() + ibk_names_offset + ibk_name_field * slot, ibk_name_capacity, slots[slot]->name);
    }
    return bytes;
}
