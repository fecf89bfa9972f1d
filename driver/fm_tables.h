#pragma once
// The driver's constant tables: how voices map onto the chip's operator slots and
// channels, the built-in sounds, and the pitch tables of the frequency computation.
#include <stdint.h>

#include "chip/opl2_registers.h"

constexpr uint8_t slot_count = 18;
constexpr uint8_t channel_count = 9;
constexpr uint8_t melodic_voice_count = 9;
constexpr uint8_t rhythm_voice_count = 11;
constexpr uint8_t first_percussion_voice = 6;
constexpr uint8_t no_slot = 255;

// Voice numbers of the percussion section in rhythm mode.
constexpr uint8_t bass_drum_voice = 6;
constexpr uint8_t snare_drum_voice = 7;
constexpr uint8_t tom_tom_voice = 8;
constexpr uint8_t cymbal_voice = 9;
constexpr uint8_t hi_hat_voice = 10;

// The two layouts of slot_voice and voice_slots.
constexpr uint8_t melodic_layout = 0;
constexpr uint8_t rhythm_layout = 1;

// Added to a per-operator register base; the chip leaves gaps at 6-7 and 14-15.
inline constexpr uint8_t slot_offset[slot_count] = {
    0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21,
};

inline constexpr uint8_t slot_is_carrier[slot_count] = {
    0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1,
};

// The voice that owns each slot. The melodic layout is also the slot's chip channel.
inline constexpr uint8_t slot_voice[2][slot_count] = {
    {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8, 6, 7, 8},
    {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5, 6, 10, 8, 6, 7, 9},
};

// Each voice's modulator and carrier slot; the single-operator percussion voices
// have no second slot. Voices 9 and 10 do not exist in melodic mode.
inline constexpr uint8_t voice_slots[2][rhythm_voice_count][2] = {
    {{0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}, {12, 15}, {13, 16}, {14, 17},
     {no_slot, no_slot}, {no_slot, no_slot}},
    {{0, 3}, {1, 4}, {2, 5}, {6, 9}, {7, 10}, {8, 11}, {12, 15}, {16, no_slot}, {14, no_slot},
     {17, no_slot}, {13, no_slot}},
};

// Each percussion voice's key bit in register 0xBD, indexed by voice minus 6.
inline constexpr uint8_t rhythm_key_bit[5] = {bass_drum_bit, snare_bit, tom_bit, cymbal_bit, hihat_bit};

// Positions in an operator parameter record (slot_params) and in each half of a timbre.
constexpr uint8_t param_ksl = 0;
constexpr uint8_t param_multiple = 1;
constexpr uint8_t param_feedback = 2;
constexpr uint8_t param_attack = 3;
constexpr uint8_t param_sustain_level = 4;
constexpr uint8_t param_sustaining = 5;
constexpr uint8_t param_decay = 6;
constexpr uint8_t param_release = 7;
constexpr uint8_t param_output_level = 8;
constexpr uint8_t param_tremolo = 9;
constexpr uint8_t param_vibrato = 10;
constexpr uint8_t param_rate_scaling = 11;
constexpr uint8_t param_fm = 12;
constexpr uint8_t param_waveform = 13;
constexpr uint8_t slot_record_length = 14;

// Where the carrier's half and the two waveforms sit in a timbre.
constexpr uint8_t timbre_carrier_start = 13;
constexpr uint8_t timbre_modulator_waveform = 26;
constexpr uint8_t timbre_carrier_waveform = 27;

// The built-in sounds, in operator parameter order; all load with waveform 0.
//                                                 ksl mul fb  att sl sus dec rel out trm vib rs fm
inline constexpr uint8_t default_modulator[13]   = {1,  1,  3,  15, 5,  0,  1,  3,  15, 0,  0,  0, 1};
inline constexpr uint8_t default_carrier[13]     = {0,  1,  1,  15, 7,  0,  2,  4,  0,  0,  0,  1, 0};
inline constexpr uint8_t bass_drum_modulator[13] = {0,  0,  0,  10, 4,  0,  8,  12, 11, 0,  0,  0, 1};
inline constexpr uint8_t bass_drum_carrier[13]   = {0,  0,  0,  13, 4,  0,  6,  15, 0,  0,  0,  0, 1};
inline constexpr uint8_t snare_drum_operator[13] = {0,  12, 0,  15, 11, 0,  8,  5,  0,  0,  0,  0, 0};
inline constexpr uint8_t tom_tom_operator[13]    = {0,  4,  0,  15, 11, 0,  7,  5,  0,  0,  0,  0, 0};
inline constexpr uint8_t cymbal_operator[13]     = {0,  1,  0,  15, 11, 0,  5,  5,  0,  0,  0,  0, 0};
inline constexpr uint8_t hi_hat_operator[13]     = {0,  1,  0,  15, 11, 0,  7,  5,  0,  0,  0,  0, 0};

// Pitch: a note index is a MIDI note minus 12; a pitch index counts sixteenths of a
// semitone above note index 0. These two stand in for a division by 12.
constexpr uint8_t note_index_count = 96;
constexpr uint16_t highest_pitch_index = 1535;

inline constexpr uint8_t note_octave[note_index_count] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
};

inline constexpr uint8_t note_semitone[note_index_count] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};

// F-number of semitone s plus k sixteenths, at block (octave - 1). A negative entry
// would have needed 1024 or more: it holds the F-number one block up, minus 1024,
// so its low 10 bits are that F-number and its sign says "one block higher".
inline constexpr int16_t fnum_table[12][16] = {
    {690, 692, 695, 697, 700, 702, 705, 707, 710, 713, 715, 718, 720, 723, 726, 728},
    {731, 733, 736, 739, 741, 744, 747, 749, 752, 755, 758, 760, 763, 766, 769, 771},
    {774, 777, 780, 783, 785, 788, 791, 794, 797, 800, 803, 806, 809, 811, 814, 817},
    {820, 823, 826, 829, 832, 835, 838, 841, 844, 847, 850, 854, 857, 860, 863, 866},
    {869, 872, 875, 879, 882, 885, 888, 891, 895, 898, 901, 904, 908, 911, 914, 917},
    {921, 924, 927, 931, 934, 937, 941, 944, 948, 951, 955, 958, 961, 965, 968, 972},
    {975, 979, 983, 986, 990, 993, 997, 1000, 1004, 1008, 1011, 1015, 1019, 1022, -511, -509},
    {-507, -505, -504, -502, -500, -498, -496, -494, -492, -490, -488, -486, -484, -482, -480, -479},
    {-477, -475, -473, -471, -469, -467, -465, -463, -460, -458, -456, -454, -452, -450, -448, -446},
    {-444, -442, -440, -438, -436, -433, -431, -429, -427, -425, -423, -420, -418, -416, -414, -412},
    {-409, -407, -405, -403, -401, -398, -396, -394, -391, -389, -387, -385, -382, -380, -378, -375},
    {-373, -371, -368, -366, -363, -361, -359, -356, -354, -351, -349, -347, -344, -342, -339, -337},
};
