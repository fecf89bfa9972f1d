#pragma once
// FM voice driver for the YM3812: one chip, one driver, all state module-level.
// Every operation ends in register writes through fm_write; nothing is reported.
#include <stdint.h>

// A timbre: 28 values, the modulator's 13 operator parameters, the carrier's 13,
// then the modulator's and the carrier's waveform. Only the low byte of each is used.
constexpr uint8_t timbre_length = 28;
constexpr uint8_t operator_param_count = 13;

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

// Notes and pitch.
void fm_note_on(uint16_t voice, int16_t note);
void fm_note_off(uint16_t voice);
void fm_set_bend(uint16_t voice, uint16_t bend);
