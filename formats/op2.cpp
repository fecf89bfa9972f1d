// OP2 banks (DMX GENMIDI): 128 General MIDI programs and 47 percussion notes,
// each with one or two 2-operator voices, then 175 names.
#include <cstring>

#include "formats/bytes.h"
#include "formats/formats.h"
#include "formats/placement.h"

using namespace format_bytes;

namespace {
constexpr uint8_t op2_magic[8] = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};
constexpr size_t magic_size = sizeof op2_magic;
constexpr size_t entry_size = 36;
// 0x18A4 is 6308 = 8 signature bytes + 175 entries of 36, so the names follow the entries
// directly; 175 names of 32 bytes then end at 11908, op2_size.
constexpr size_t names_offset = 0x18A4;
constexpr size_t name_field = 32;
// Entry 174; with entry 128 as note 35, the drum entries cover notes 35 to 81.
constexpr size_t last_drum_entry = op2_entries - 1;

// Entry fields.
constexpr size_t entry_flags = 0x00;
constexpr size_t entry_fine_tune = 0x02;
constexpr size_t entry_fixed_note = 0x03;
constexpr size_t entry_voices = 0x04;
constexpr size_t voice_size = 16;
constexpr uint16_t flag_fixed_pitch = 0x0001;
constexpr uint16_t flag_delayed_vibrato = 0x0002;
constexpr uint16_t flag_double_voice = 0x0004;
// The second voice's fine tune is stored offset by 128 (128 = in tune).
constexpr int fine_tune_center = 128;

// The level register is split into a key-scale byte (bits 7-6) and a level byte (bits 5-0).
constexpr uint8_t key_scale_bits = 0xC0;
constexpr uint8_t attenuation_bits = 0x3F;

// A 16-byte voice: bytes 0-3 the modulator's characteristic, attack/decay, sustain/release and
// wave, 4 its key scale, 5 its level, 6 the connection, 7-13 the same for the carrier, and 14-15 a
// little-endian signed note offset. The level register is rebuilt from bits 7-6 of the key-scale
// byte and bits 5-0 of the level byte.
void read_voice(const uint8_t* v, fm_voice& voice)
{
    voice.modulator = {v[0], static_cast<uint8_t>((v[4] & key_scale_bits) | (v[5] & attenuation_bits)), v[1], v[2],
                       v[3]};
    voice.connection = v[6];
    voice.carrier = {v[7], static_cast<uint8_t>((v[11] & key_scale_bits) | (v[12] & attenuation_bits)), v[8], v[9],
                     v[10]};
    voice.note_offset = static_cast<int16_t>(u16le(v + 14));
}

void put_voice(uint8_t* v, const fm_voice& voice)
{
    const fm_operator& m = voice.modulator;
    const fm_operator& c = voice.carrier;
    // The carrier half has one byte fewer than the modulator's seven, so byte 13 is written as 0
    // before the note offset.
    const uint8_t bytes[14] = {m.characteristic,
                               m.attack_decay,
                               m.sustain_release,
                               m.wave,
                               static_cast<uint8_t>(m.level & key_scale_bits),
                               static_cast<uint8_t>(m.level & attenuation_bits),
                               voice.connection,
                               c.characteristic,
                               c.attack_decay,
                               c.sustain_release,
                               c.wave,
                               static_cast<uint8_t>(c.level & key_scale_bits),
                               static_cast<uint8_t>(c.level & attenuation_bits),
                               0};
    std::memcpy(v, bytes, sizeof bytes);
    put_u16le(v + 14, static_cast<uint16_t>(voice.note_offset));
}
}

bool read_op2(const uint8_t* data, size_t size, instrument_set& set, format_error& error)
{
    // The signature is tested before the size, so a file of another kind is named as such instead
    // of as a wrong-sized bank.
    if (size < magic_size || std::memcmp(data, op2_magic, magic_size) != 0)
        return fail(error, 0, "not an OP2 bank (no #OPL_II# signature)");
    if (!check_size(size, op2_size, "an OP2 bank", error))
        return false;
    for (size_t i = 0; i < op2_entries; ++i) {
        const uint8_t* entry = data + magic_size + entry_size * i;
        const uint8_t* name = data + names_offset + name_field * i;
        // An entry whose 36 bytes are all zero and whose name is empty yields no instrument; the
        // program numbers come from the entry index, so such gaps do not shift later instruments.
        if (all_zero(entry, entry_size) && name[0] == 0)
            continue;
        instrument sound;
        sound.name = read_name(name, name_field);
        const uint16_t flags = u16le(entry + entry_flags);
        sound.has_fixed_note = flags & flag_fixed_pitch;
        // Voice 2, the fine tune and the fixed note are kept also where the flags leave them unused,
        // so that a bank written back is the bank read.
        sound.fixed_note = entry[entry_fixed_note];
        sound.delayed_vibrato = flags & flag_delayed_vibrato;
        read_voice(entry + entry_voices, sound.voices[0]);
        read_voice(entry + entry_voices + voice_size, sound.voices[1]);
        // Byte 130 gives a detune of +2 and 128 gives 0; the int8_t cast maps byte 0 to -128 and
        // 255 to 127.
        sound.second_voice_detune = static_cast<int8_t>(entry[entry_fine_tune] - fine_tune_center);
        if (flags & flag_double_voice)
            sound.layout = voice_layout::double_voice;
        sound.placed = true;
        sound.percussion = i >= op2_first_drum_entry;
        // Entry 130 becomes drum note 130 - 128 + 35 = 37; entry 5 stays program 5.
        sound.program = static_cast<uint8_t>(sound.percussion ? i - op2_first_drum_entry + op2_first_drum_note : i);
        set.instruments.push_back(std::move(sound));
    }
    return true;
}

std::vector<uint8_t> write_op2(const instrument_set& set, std::vector<placement_note>& notes)
{
    // Only bank-0 instruments claim their own entry: a melodic one its program, a percussion one
    // its note mapped to 128-174, e.g. note 35 to entry 128; notes 34 or 82 fall outside and
    // return -1. Unplaced or displaced instruments then take the first free entry of their half.
    const std::vector<const instrument*> entries = place_in_slots(
        set.instruments, op2_entries,
        [](const instrument& sound) -> long {
            if (!sound.placed || sound.bank != 0)
                return -1;
            if (!sound.percussion)
                return sound.program;
            const long entry = static_cast<long>(sound.program) - op2_first_drum_note + op2_first_drum_entry;
            return entry >= static_cast<long>(op2_first_drum_entry) && entry <= static_cast<long>(last_drum_entry)
                       ? entry
                       : -1;
        },
        [](const instrument& sound) {
            return sound.percussion ? slot_range{op2_first_drum_entry, op2_entries} : slot_range{0, op2_first_drum_entry};
        },
        "OP2 entry", notes);
    // Zero fill leaves unfilled entries and names all zero, which read_op2 skips as unused.
    std::vector<uint8_t> bytes(op2_size, 0);
    std::memcpy(bytes.data(), op2_magic, magic_size);
    for (size_t i = 0; i < op2_entries; ++i) {
        const instrument* sound = entries[i];
        if (!sound)
            continue;
        uint8_t* entry = bytes.data() + magic_size + entry_size * i;
        const bool two_voices = sound->layout == voice_layout::double_voice;
        const uint16_t flags = (sound->has_fixed_note ? flag_fixed_pitch : 0) |
                               (sound->delayed_vibrato ? flag_delayed_vibrato : 0) |
                               (two_voices ? flag_double_voice : 0);
        put_u16le(entry + entry_flags, flags);
        entry[entry_fine_tune] = static_cast<uint8_t>(fine_tune_center + sound->second_voice_detune);
        entry[entry_fixed_note] = sound->fixed_note;
        put_voice(entry + entry_voices, sound->voices[0]);
        // The second voice is written for single-voice instruments too, matching read_op2, which
        // keeps it.
        put_voice(entry + entry_voices + voice_size, sound->voices[1]);
        // Capacity 31 of the 32-byte field, so in the zero-filled buffer the last byte stays 0.
        put_name(bytes.data() + names_offset + name_field * i, op2_name_capacity, sound->name);
    }
    return bytes;
}
