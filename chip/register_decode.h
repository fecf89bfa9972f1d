#pragma once
// Register decode: where a register write goes, and what each field of a
// slot's registers means.
#include <stdint.h>

#include "chip/opl2.h"
#include "chip/opl2_registers.h"

namespace opl2_detail {

// Addresses and bit fields come from the one register map; what follows is how
// the chip's decoder splits an address and groups the per-timer bits.
constexpr uint8_t operator_group_mask = 0xE0;  // an operator register's group
constexpr uint8_t operator_offset_mask = 0x1F; // and its operator offset
constexpr uint8_t channel_group_mask = 0xF0;
constexpr uint8_t channel_nibble_mask = 0x0F;
constexpr uint8_t channel_groups_end = reg_connection + 0x10;

// Per timer (timer 1, timer 2): its mask and start bits in 0x04 and its status flag.
constexpr uint8_t timer_mask[2] = {timer1_mask, timer2_mask};
constexpr uint8_t timer_start[2] = {timer1_start, timer2_start};
constexpr uint8_t status_timer[2] = {status_timer1, status_timer2};
// 0x04 keeps every bit but the flag-reset strobe and bit 2.
constexpr uint8_t timer_control_stored = static_cast<uint8_t>(~(timer_flags_reset | 0x04));
// Status bits 1 and 2 are not driven by the chip and read as set.
constexpr uint8_t status_undriven = 0x06;

// Fields of a slot's registers.
constexpr bool tremolo_on(const opl2_slot_registers& r) { return r.character & tremolo_bit; }
constexpr bool vibrato_on(const opl2_slot_registers& r) { return r.character & vibrato_bit; }
constexpr bool sustaining(const opl2_slot_registers& r) { return r.character & sustaining_bit; }  // EGT
constexpr bool key_scale_rate(const opl2_slot_registers& r) { return r.character & rate_scaling_bit; }
constexpr uint8_t multiple(const opl2_slot_registers& r) { return r.character & multiple_mask; }
constexpr uint8_t key_scale_level(const opl2_slot_registers& r) { return r.level >> key_scale_shift; }
constexpr uint8_t total_level(const opl2_slot_registers& r) { return r.level & attenuation_mask; }
constexpr uint8_t attack_rate(const opl2_slot_registers& r) { return r.attack_decay >> 4; }
constexpr uint8_t decay_rate(const opl2_slot_registers& r) { return r.attack_decay & nibble_mask; }
constexpr uint8_t sustain_level(const opl2_slot_registers& r) { return r.sustain_release >> 4; }
constexpr uint8_t release_rate(const opl2_slot_registers& r) { return r.sustain_release & nibble_mask; }
constexpr uint8_t waveform(const opl2_slot_registers& r) { return r.waveform & waveform_mask; }
constexpr uint16_t fnum(const opl2_slot_registers& r) { return static_cast<uint16_t>(r.fnum_low | ((r.key_block & fnum_high_mask) << 8)); }
constexpr uint8_t block(const opl2_slot_registers& r) { return (r.key_block >> block_field_shift) & block_field_mask; }
constexpr bool key_on(const opl2_slot_registers& r) { return r.key_block & keyon_bit; }
constexpr uint8_t feedback(const opl2_slot_registers& r) { return (r.connection >> feedback_field_shift) & feedback_mask; }
constexpr bool additive(const opl2_slot_registers& r) { return r.connection & additive_bit; }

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
    case slot_bass_drum_2: return bass_drum_bit;
    case slot_hihat: return hihat_bit;
    case slot_tom: return tom_bit;
    case slot_snare: return snare_bit;
    case slot_cymbal: return cymbal_bit;
    default: return 0;
    }
}

constexpr bool rhythm_on(const opl2_chip& chip) { return chip.rhythm & rhythm_mode_bit; }

// Copies the registers waiting for their slots into them; the chip does this as
// each slot passes in the cycle after the write.
void land_pending_writes(opl2_chip& chip);

// What /IC clears: registers, envelopes, timers, envelope counter, tremolo.
void clear_registers(opl2_chip& chip);

}  // namespace opl2_detail
