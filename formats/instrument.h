#pragma once
// One in-memory form for the instruments of every file format toneconv reads
// and writes. It holds all that the richest of them holds: one, two (double
// voice) or four operators pairs' worth of register values, OPL3 waveforms and
// output bits, note offsets, the second voice's detune, a fixed note, the
// rhythm-mode drum, and the instrument's place in a bank of programs.
//
// Operators are kept as the register values the chip takes, so a format whose
// records are register images reads and writes them unchanged; our own bank
// timbre (parameter values) is converted in bank_timbre.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One operator: the values of its five registers.
struct fm_operator {
    uint8_t characteristic = 0;   // 0x20+slot: tremolo, vibrato, sustaining, rate scaling, multiple
    uint8_t level = 0;            // 0x40+slot: key scale level, attenuation
    uint8_t attack_decay = 0;     // 0x60+slot
    uint8_t sustain_release = 0;  // 0x80+slot
    uint8_t wave = 0;             // 0xE0+slot: waveform 0-3, 4-7 on an OPL3 only
    bool operator==(const fm_operator&) const = default;
};

// A modulator and a carrier on one channel, with the channel's
// feedback/connection register (bits 7-4 are OPL3 output enables).
struct fm_voice {
    fm_operator modulator;
    fm_operator carrier;
    uint8_t connection = 0;   // 0xC0+channel
    int16_t note_offset = 0;  // semitones added to the played note
    bool operator==(const fm_voice&) const = default;
};

enum class voice_layout : uint8_t {
    single,         // one 2-operator voice
    double_voice,   // two 2-operator voices on two channels, sounding the same note
    four_operator,  // operators 1-2 in voices[0] and 3-4 in voices[1]: an OPL3 4-operator channel pair
};

// Rhythm-mode drums, in the order of their 0xBD key bits (bass drum = bit 4).
enum class rhythm_drum : uint8_t { none, bass_drum, snare_drum, tom_tom, cymbal, hi_hat };

constexpr size_t timbre_entry_bytes = 30;

struct instrument {
    std::string name;
    voice_layout layout = voice_layout::single;
    fm_voice voices[2];
    int8_t second_voice_detune = 0;  // 1/64 semitone steps (an OP2 fine tune less 128)
    int8_t velocity_offset = 0;
    bool has_fixed_note = false;     // always plays fixed_note, whatever note is asked
    uint8_t fixed_note = 0;
    rhythm_drum drum = rhythm_drum::none;
    bool delayed_vibrato = false;    // OP2 flag that no player uses
    uint16_t key_on_delay_ms = 0;    // voice-allocation hints of one MIDI player
    uint16_t key_off_delay_ms = 0;

    // A percussion instrument (a drum note's sound rather than a program).
    bool percussion = false;
    // Where it stood in a bank of programs: bank number and program (or drum note).
    bool placed = false;
    uint16_t bank = 0;
    uint8_t program = 0;

    // The instrument's 30-byte timbre entry when it came from one of our
    // banks or instrument files, so that writing it back there is exact.
    bool has_timbre_entry = false;
    std::array<uint8_t, timbre_entry_bytes> timbre_entry{};
};

// A named bank of programs inside a WOPL file.
struct program_bank {
    std::string name;
    uint8_t midi_lsb = 0;
    uint8_t midi_msb = 0;
    bool operator==(const program_bank&) const = default;
};

struct instrument_set {
    std::vector<instrument> instruments;
    bool deep_tremolo = false;  // 0xBD bit 7
    bool deep_vibrato = false;  // 0xBD bit 6
    uint8_t volume_model = 0;   // a player's volume curve; no register meaning
    std::vector<program_bank> melodic_banks;
    std::vector<program_bank> percussion_banks;
};

// Where a reader found a file damaged: the byte offset and what was wrong.
struct format_error {
    size_t offset = 0;
    std::string what;
};
