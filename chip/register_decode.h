#pragma once
// Register decode: where a register write goes, and what each field of a
// slot's registers means.
#include <stdint.h>

#include "chip/opl2.h"

namespace opl2_detail {

// Register groups.
constexpr uint8_t reg_test = 0x01;
constexpr uint8_t reg_timer1 = 0x02;
constexpr uint8_t reg_timer2 = 0x03;
constexpr uint8_t reg_timer_control = 0x04;
constexpr uint8_t reg_note_select = 0x08;
constexpr uint8_t reg_character = 0x20;
constexpr uint8_t reg_level = 0x40;
constexpr uint8_t reg_attack_decay = 0x60;
constexpr uint8_t reg_sustain_release = 0x80;
constexpr uint8_t reg_fnum_low = 0xA0;
constexpr uint8_t reg_key_block = 0xB0;
constexpr uint8_t reg_rhythm = 0xBD;
constexpr uint8_t reg_connection = 0xC0;
constexpr uint8_t reg_waveform = 0xE0;
constexpr uint8_t operator_group_mask = 0xE0;  // an operator register's group
constexpr uint8_t operator_offset_mask = 0x1F; // and its operator offset
constexpr uint8_t channel_group_mask = 0xF0;
constexpr uint8_t channel_nibble_mask = 0x0F;
constexpr uint8_t channel_groups_end = 0xD0;

// 0x01 test register bits.
constexpr uint8_t test_envelope_bypass = 0x01;
constexpr uint8_t test_fast_timers = 0x02;
constexpr uint8_t test_phase_hold = 0x04;
constexpr uint8_t test_fast_lfo = 0x08;
constexpr uint8_t test_waveform_enable = 0x20;
constexpr uint8_t test_lfo_reset = 0x80;

// 0x04 timer control bits: IRQ reset, then mask and start per timer.
constexpr uint8_t timer_irq_reset = 0x80;
constexpr uint8_t timer_mask[2] = {0x40, 0x20};
constexpr uint8_t timer_start[2] = {0x01, 0x02};
constexpr uint8_t timer_control_stored = 0x7B;  // bit 2 is not stored

// 0x08 bits.
constexpr uint8_t composite_sine_mode = 0x80;
constexpr uint8_t note_select_bit = 0x40;

// 0xBD bits: depths, rhythm mode and the five drum keys.
constexpr uint8_t tremolo_depth = 0x80;
constexpr uint8_t vibrato_depth = 0x40;
constexpr uint8_t rhythm_mode = 0x20;
constexpr uint8_t drum_bass = 0x10;
constexpr uint8_t drum_snare = 0x08;
constexpr uint8_t drum_tom = 0x04;
constexpr uint8_t drum_cymbal = 0x02;
constexpr uint8_t drum_hihat = 0x01;

// Status register bits.
constexpr uint8_t status_irq = 0x80;
constexpr uint8_t status_timer[2] = {0x40, 0x20};
constexpr uint8_t status_undriven = 0x06;

// Fields of a slot's registers.
constexpr bool tremolo_on(const opl2_slot_registers& r) { return r.character & 0x80; }
constexpr bool vibrato_on(const opl2_slot_registers& r) { return r.character & 0x40; }
constexpr bool sustaining(const opl2_slot_registers& r) { return r.character & 0x20; }  // EGT
constexpr bool key_scale_rate(const opl2_slot_registers& r) { return r.character & 0x10; }
constexpr uint8_t multiple(const opl2_slot_registers& r) { return r.character & 0x0F; }
constexpr uint8_t key_scale_level(const opl2_slot_registers& r) { return r.level >> 6; }
constexpr uint8_t total_level(const opl2_slot_registers& r) { return r.level & 0x3F; }
constexpr uint8_t attack_rate(const opl2_slot_registers& r) { return r.attack_decay >> 4; }
constexpr uint8_t decay_rate(const opl2_slot_registers& r) { return r.attack_decay & 0x0F; }
constexpr uint8_t sustain_level(const opl2_slot_registers& r) { return r.sustain_release >> 4; }
constexpr uint8_t release_rate(const opl2_slot_registers& r) { return r.sustain_release & 0x0F; }
constexpr uint8_t waveform(const opl2_slot_registers& r) { return r.waveform & 0x03; }
constexpr uint16_t fnum(const opl2_slot_registers& r) { return static_cast<uint16_t>(r.fnum_low | ((r.key_block & 0x03) << 8)); }
constexpr uint8_t block(const opl2_slot_registers& r) { return (r.key_block >> 2) & 0x07; }
constexpr bool key_on(const opl2_slot_registers& r) { return r.key_block & 0x20; }
constexpr uint8_t feedback(const opl2_slot_registers& r) { return (r.connection >> 1) & 0x07; }
constexpr bool additive(const opl2_slot_registers& r) { return r.connection & 0x01; }

// Slot order: offset o within an operator register group to processing
// position (seq). Offsets 6, 7, 14, 15 and 22..31 reach no slot.
constexpr uint8_t no_slot = 0xFF;
constexpr uint8_t slot_of_offset[32] = {
    0, 1, 2, 3, 4, 5, no_slot, no_slot, 6, 7, 8, 9, 10, 11, no_slot, no_slot,
    12, 13, 14, 15, 16, 17, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot,
};
// Where each slot's register copy is rewritten in the cycle, as the first slot
// that takes a write landing between slot 11 and slot 12 before it next runs.
constexpr uint8_t operator_write_first = 6, operator_write_end = 12;  // slots 6..11
constexpr uint8_t channel_write_first = 3;     // F-number, block, key: slots 3..17
constexpr uint8_t connection_write_first = 9;  // feedback and connection: slots 9..17
constexpr uint8_t modulator_of_channel(uint8_t channel) { return 6 * (channel / 3) + channel % 3; }

// Low nibble of 0xA0..0xCF to channel: 9..B and E..F alias channels 0..2 and 0..1.
constexpr uint8_t no_channel = 0xFF;
constexpr uint8_t channel_of_nibble[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, no_channel, no_channel, 0, 1};

// Rhythm-mode slots.
constexpr uint8_t slot_bass_drum_1 = 12;
constexpr uint8_t slot_hihat = 13;
constexpr uint8_t slot_tom = 14;
constexpr uint8_t slot_bass_drum_2 = 15;
constexpr uint8_t slot_snare = 16;
constexpr uint8_t slot_cymbal = 17;

// The drum key bit a slot takes from 0xBD while rhythm mode is on.
constexpr uint8_t drum_key_of_slot(uint8_t slot)
{
    switch (slot) {
    case slot_bass_drum_1:
    case slot_bass_drum_2: return drum_bass;
    case slot_hihat: return drum_hihat;
    case slot_tom: return drum_tom;
    case slot_snare: return drum_snare;
    case slot_cymbal: return drum_cymbal;
    default: return 0;
    }
}

constexpr bool rhythm_on(const opl2_chip& chip) { return chip.rhythm & rhythm_mode; }

// Copies the registers waiting for their slots into them; the chip does this as
// each slot passes in the cycle after the write.
void land_pending_writes(opl2_chip& chip);

// What /IC clears: registers, envelopes, timers, envelope counter, tremolo.
void clear_registers(opl2_chip& chip);

}  // namespace opl2_detail
