#pragma once
// The YM3812 registers the driver writes. Per-operator registers take a slot's
// offset from slot_offset; per-channel registers take a channel number 0 to 8.
#include <stdint.h>

// 0x01: test register; bit 5 lets the operators choose a waveform other than sine
constexpr uint8_t reg_wave_enable = 0x01;
constexpr uint8_t wave_enable_bit = 0x20;

// 0x02: timer 1 preset, counting up in 80 us steps to its overflow
constexpr uint8_t reg_timer1_preset = 0x02;

// 0x04: timer control
//   7 6 5 4 3 2 1 0
//   R M1 M2 . . . S2 S1   R = reset the status flags, M = mask a timer, S = start a timer
constexpr uint8_t reg_timer_control = 0x04;
constexpr uint8_t timers_masked_stopped = 0x60;
constexpr uint8_t timer_flags_reset = 0x80;
constexpr uint8_t timer1_start_timer2_masked = 0x21;

// Status byte read from the address port: IRQ, timer 1 and timer 2 flags
constexpr uint8_t status_timer_mask = 0xE0;
constexpr uint8_t status_timer1_expired = 0xC0;

// 0x08: bit 6 selects which F-number bit splits the keyboard for key scaling
constexpr uint8_t reg_note_select = 0x08;
constexpr uint8_t note_select_bit = 0x40;

// 0x20+op: flags and frequency multiple
//   7 6 5 4 3 2 1 0
//   T V S R M M M M    T = tremolo, V = vibrato, S = sustaining, R = rate scaling, M = multiple
constexpr uint8_t reg_flags_multiple = 0x20;
constexpr uint8_t tremolo_bit = 0x80;
constexpr uint8_t vibrato_bit = 0x40;
constexpr uint8_t sustaining_bit = 0x20;
constexpr uint8_t rate_scaling_bit = 0x10;
constexpr uint8_t multiple_mask = 0x0F;

// 0x40+op: key scale level and output level
//   7 6 5 4 3 2 1 0
//   K K L L L L L L    K = key scale level, L = attenuation in 0.75 dB steps
constexpr uint8_t reg_level = 0x40;
constexpr uint8_t attenuation_mask = 0x3F;

// 0x60+op: attack rate (high nibble) and decay rate (low nibble)
constexpr uint8_t reg_attack_decay = 0x60;
constexpr uint8_t nibble_mask = 0x0F;

// 0x80+op: sustain level (high nibble) and release rate (low nibble)
constexpr uint8_t reg_sustain_release = 0x80;

// 0xA0+ch: F-number bits 7-0
constexpr uint8_t reg_fnum_low = 0xA0;

// 0xB0+ch: key-on, block and F-number bits 9-8
//   7 6 5 4 3 2 1 0
//   . . K B B B F F
constexpr uint8_t reg_keyon_block = 0xB0;
constexpr uint8_t keyon_bit = 0x20;

// 0xBD: depth flags, rhythm mode and the five percussion key bits
//   7 6 5 4 3 2 1 0
//   A V R B S T C H    A = deep tremolo, V = deep vibrato, R = rhythm mode,
//                      B = bass drum, S = snare, T = tom-tom, C = cymbal, H = hi-hat
constexpr uint8_t reg_rhythm = 0xBD;
constexpr uint8_t am_depth_bit = 0x80;
constexpr uint8_t vib_depth_bit = 0x40;
constexpr uint8_t rhythm_mode_bit = 0x20;

// 0xC0+ch: feedback (bits 3-1) and connection (bit 0: 1 = both operators sound)
constexpr uint8_t reg_connection = 0xC0;
constexpr uint8_t additive_bit = 0x01;
constexpr uint8_t feedback_mask = 0x07;  // after shifting right by one

// 0xE0+op: waveform, bits 1-0
constexpr uint8_t reg_waveform = 0xE0;
constexpr uint8_t waveform_mask = 0x03;

// The range fm_init clears.
constexpr uint8_t reg_first = 0x01;
constexpr uint8_t reg_last = 0xF5;
