#pragma once
// The YM3812's register map: every register the bus reaches and the bit fields
// of each, and the status byte. Per-operator registers take a slot's offset
// (0x00..0x15, with gaps), per-channel registers a channel number 0 to 8. (The
// chip's clock and sample rate are in chip/opl2.h.)
#include <stdint.h>

// 0x01: test register
//   7 6 5 4 3 2 1 0
//   L . W . F P T E    L = hold the LFO at reset, W = waveforms other than sine,
//                      F = fast LFO, P = hold the phases, T = fast timers,
//                      E = envelopes at full level
constexpr uint8_t reg_test = 0x01;
constexpr uint8_t test_lfo_reset = 0x80;
constexpr uint8_t test_waveform_enable = 0x20;
constexpr uint8_t test_fast_lfo = 0x08;
constexpr uint8_t test_phase_hold = 0x04;
constexpr uint8_t test_fast_timers = 0x02;
constexpr uint8_t test_envelope_bypass = 0x01;

// 0x02, 0x03: timer presets, counting up to their overflow in 80 us and 320 us steps
constexpr uint8_t reg_timer1_preset = 0x02;
constexpr uint8_t reg_timer2_preset = 0x03;

// 0x04: timer control
//   7 6 5 4 3 2 1 0
//   R M1 M2 . . . S2 S1   R = reset the status flags, M = mask a timer, S = start a timer
constexpr uint8_t reg_timer_control = 0x04;
constexpr uint8_t timer_flags_reset = 0x80;
constexpr uint8_t timer1_mask = 0x40;
constexpr uint8_t timer2_mask = 0x20;
constexpr uint8_t timer2_start = 0x02;
constexpr uint8_t timer1_start = 0x01;

// Status byte read from the address port
//   7 6 5 4 3 2 1 0
//   I T1 T2 . . . . .     I = IRQ (either flag), T = a timer overflowed
constexpr uint8_t status_irq = 0x80;
constexpr uint8_t status_timer1 = 0x40;
constexpr uint8_t status_timer2 = 0x20;

// 0x08: composite sine mode and note select
//   7 6 5 4 3 2 1 0
//   C N . . . . . .    C = timer 1 keys every slot (CSM), N = which F-number bit
//                      splits the keyboard for key scaling
constexpr uint8_t reg_note_select = 0x08;
constexpr uint8_t csm_mode_bit = 0x80;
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
constexpr uint8_t key_scale_shift = 6;
constexpr uint8_t attenuation_mask = 0x3F;

// 0x60+op: attack rate (high nibble) and decay rate (low nibble)
constexpr uint8_t nibble_mask = 0x0F;
constexpr uint8_t reg_attack_decay = 0x60;

// 0x80+op: sustain level (high nibble) and release rate (low nibble)
constexpr uint8_t reg_sustain_release = 0x80;

// 0xA0+ch: F-number bits 7-0
constexpr uint8_t reg_fnum_low = 0xA0;

// 0xB0+ch: key-on, block and F-number bits 9-8
//   7 6 5 4 3 2 1 0
//   . . K B B B F F
constexpr uint8_t reg_keyon_block = 0xB0;
constexpr uint8_t keyon_bit = 0x20;
constexpr uint8_t block_field_shift = 2;
constexpr uint8_t block_field_mask = 0x07;  // after the shift
constexpr uint8_t fnum_high_mask = 0x03;

// 0xBD: depth flags, rhythm mode and the five percussion key bits
//   7 6 5 4 3 2 1 0
//   A V R B S T C H    A = deep tremolo, V = deep vibrato, R = rhythm mode,
//                      B = bass drum, S = snare, T = tom-tom, C = cymbal, H = hi-hat
constexpr uint8_t reg_rhythm = 0xBD;
constexpr uint8_t am_depth_bit = 0x80;
constexpr uint8_t vib_depth_bit = 0x40;
constexpr uint8_t rhythm_mode_bit = 0x20;
constexpr uint8_t bass_drum_bit = 0x10;
constexpr uint8_t snare_bit = 0x08;
constexpr uint8_t tom_bit = 0x04;
constexpr uint8_t cymbal_bit = 0x02;
constexpr uint8_t hihat_bit = 0x01;
constexpr uint8_t drum_keys_mask = bass_drum_bit | snare_bit | tom_bit | cymbal_bit | hihat_bit;

// 0xC0+ch: feedback and connection
//   7 6 5 4 3 2 1 0
//   . . . . F F F C    F = modulator feedback, C = 1: both operators sound
constexpr uint8_t reg_connection = 0xC0;
constexpr uint8_t feedback_field_shift = 1;
constexpr uint8_t feedback_mask = 0x07;  // after the shift
constexpr uint8_t additive_bit = 0x01;
// Every bit the YM3812 keeps in this register (a YMF262 uses the top four too).
constexpr uint8_t connection_mask = (feedback_mask << feedback_field_shift) | additive_bit;

// 0xE0+op: waveform, bits 1-0
constexpr uint8_t reg_waveform = 0xE0;
constexpr uint8_t waveform_mask = 0x03;

// The range of registers that hold a setting.
constexpr uint8_t reg_first = 0x01;
constexpr uint8_t reg_last = 0xF5;
