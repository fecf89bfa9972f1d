#pragma once
// FM voice driver for the YM3812: one chip, one driver, all state module-level.
// Every operation ends in register writes through fm_write; nothing is reported.
// Voice, slot and index numbers are compared unsigned; out-of-range ones are
// ignored or clamped silently.
#include <stdint.h>

#include "chip/opl2_registers.h"
#include "driver/fm_tables.h"

// A timbre: 28 values, the modulator's 13 operator parameters, the carrier's 13,
// then the modulator's and the carrier's waveform. Only the low byte of each is used.
constexpr uint8_t timbre_length = 28;
constexpr uint8_t operator_param_count = 13;

constexpr uint16_t default_io_port = 0x388;
constexpr uint16_t bend_center = 0x2000;
constexpr uint16_t bend_max = 0x3FFF;
constexpr uint8_t full_volume = 127;

// Chip access and card detection.
void fm_write(uint16_t reg, uint16_t value);
uint8_t fm_probe();

// Opening, initialisation and mode switch.
uint8_t fm_open(uint16_t port);
void fm_init();
void fm_set_rhythm(uint16_t mode);

// Global settings.
void fm_set_wave_select(uint16_t state);
void fm_set_bend_range(uint16_t range);
void fm_set_globals(uint16_t am, uint16_t vib, uint16_t split);
void fm_update_rhythm_reg();
void fm_update_split_reg();

// Timbres, operators and volume.
void fm_set_timbre(uint16_t voice, const uint16_t* timbre);
void fm_set_volume(uint16_t voice, uint16_t volume);
void fm_set_operator_param(uint16_t slot, uint16_t index, uint16_t value);

// Operator records and their registers, inside the driver. Slots are 0 to 17;
// a larger slot number is ignored.
void fm_load_default_operators();
void fm_load_slot(uint16_t slot, const uint16_t* params, uint16_t waveform);
void fm_load_slot_bytes(uint16_t slot, const uint8_t* params, uint16_t waveform);
void fm_update_slot(uint16_t slot);
void fm_update_param(uint16_t slot, uint16_t index);
void fm_update_flags_multiple(uint16_t slot);
void fm_update_level(uint16_t slot);
void fm_update_attack_decay(uint16_t slot);
void fm_update_sustain_release(uint16_t slot);
void fm_update_connection(uint16_t slot);
void fm_update_waveform(uint16_t slot);

// Notes and pitch.
void fm_note_on(uint16_t voice, int16_t note);
void fm_note_off(uint16_t voice);
void fm_set_bend(uint16_t voice, uint16_t bend);
// Channel 0 to 8; a larger channel is ignored.
void fm_update_frequency(uint16_t voice);
// Writes 0xA0+voice and 0xB0+voice for a note index, bend and key-on bit, and
// returns the value written to 0xB0+voice.
uint8_t fm_write_frequency(uint8_t voice, uint8_t note, uint16_t bend, uint8_t keyon);

// The driver's state, zero at program start; fm_init gives it its defaults.
extern uint16_t io_port;
extern uint8_t rhythm_mode;
extern uint16_t voice_count;
extern uint8_t am_depth;
extern uint8_t vib_depth;
extern uint8_t note_select;
extern uint8_t rhythm_bits;
extern uint16_t wave_select;
extern uint16_t bend_range;
extern uint8_t voice_volume[rhythm_voice_count];
extern uint8_t slot_params[slot_count][slot_record_length];
extern uint8_t voice_note[channel_count];
extern uint16_t voice_bend[channel_count];
extern uint8_t voice_keyon[channel_count];
extern uint8_t voice_b0[channel_count];
