// Register decode: the bus front, and where each register write lands.
#include "chip/register_decode.h"

#include <bit>

#include "chip/envelope.h"
#include "chip/opl2_tables.h"
#include "chip/phase.h"
#include "chip/slot_cache.h"
#include "chip/timers.h"

namespace opl2_detail {

namespace {

void write_test(opl2_chip& chip, uint8_t value)
{
    chip.test = value;
    mark_all_dirty(chip, opl2_dirty_envelope);  // bits 0 and 2 send every slot the general way
    if (value & test_lfo_reset) {
        chip.running.lfo_counter = 0;
        if (chip.running.vibrato_step != 0) {
            chip.running.vibrato_step = 0;
            mark_all_dirty(chip, opl2_dirty_frequency);
        }
    }
}

// 0xBD is taken in before slot 6 runs, six slots ahead of the point where
// writes land here: slots 6..11 of the cycle in progress, already run, used
// the new depths. Their phase advances by the new step instead of the old, and
// their output is taken again into the word still being summed.
constexpr uint8_t depth_write_first = 6, depth_write_end = 12;

void write_rhythm(opl2_chip& chip, uint8_t value)
{
    const uint8_t changed = chip.rhythm ^ value;
    uint32_t old_steps[depth_write_end - depth_write_first];
    for (uint8_t slot = depth_write_first; slot < depth_write_end; ++slot)
        old_steps[slot - depth_write_first] = phase_step(chip, chip.slots[slot].registers);
    const int old_tremolo = tremolo_attenuation(chip);
    chip.rhythm = value;
    mark_all_dirty(chip, opl2_dirty_registers);  // drum keys, depths
    if (!(changed & (vib_depth_bit | am_depth_bit)))
        return;
    const int tremolo_change = tremolo_attenuation(chip) - old_tremolo;
    for (uint8_t slot = depth_write_first; slot < depth_write_end; ++slot) {
        opl2_operator& op = chip.slots[slot];
        op.phase += phase_step(chip, op.registers) - old_steps[slot - depth_write_first];
        if (tremolo_change != 0 && op.depth_envelope) {
            const uint16_t index = opl2_tables::wave[waveform(op.registers)][op.depth_position & wave_position_mask];
            const int16_t* redone = op.depth_envelope + tremolo_change * 8;
            chip.pending_word += redone[index] - op.depth_envelope[index];
            op.depth_envelope = redone;
        }
    }
}

void write_global(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    switch (reg) {
    case reg_test: write_test(chip, value); break;
    case reg_timer1_preset: chip.timers[0].preset = value; break;
    case reg_timer2_preset: chip.timers[1].preset = value; break;
    case reg_timer_control: write_timer_control(chip, value); break;
    case reg_note_select:
        chip.note_select = value & (csm_mode_bit | note_select_bit);
        mark_all_dirty(chip, opl2_dirty_registers);  // rates follow the note select bit
        break;
    case reg_rhythm: write_rhythm(chip, value); break;
    default: break;
    }
}

void set_operator_field(opl2_slot_registers& r, uint8_t group, uint8_t value)
{
    switch (group) {
    case reg_flags_multiple: r.character = value; break;
    case reg_level: r.level = value; break;
    case reg_attack_decay: r.attack_decay = value; break;
    case reg_sustain_release: r.sustain_release = value; break;
    default: r.waveform = value; break;
    }
}

void set_channel_field(opl2_slot_registers& r, uint8_t group, uint8_t value)
{
    switch (group) {
    case reg_fnum_low: r.fnum_low = value; break;
    case reg_keyon_block: r.key_block = value; break;
    default: r.connection = value; break;
    }
}

using field_setter = void (*)(opl2_slot_registers&, uint8_t group, uint8_t value);

// A register write landing between slot 11 and slot 12 reaches a slot's copy
// at once when the copy is rewritten before the slot next runs, and otherwise
// the sample after, as the slot passes that point.
void write_slot_copy(opl2_chip& chip, uint8_t slot, bool at_once, field_setter set, uint8_t group, uint8_t value)
{
    opl2_operator& op = chip.slots[slot];
    set(op.pending, group, value);
    if (at_once) {
        set(op.registers, group, value);
        mark_dirty(chip, slot, opl2_dirty_registers);
    } else {
        chip.pending_slots |= 1u << slot;
    }
}

void write_operator(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    const uint8_t slot = slot_of_offset[reg & operator_offset_mask];
    if (slot == no_slot)
        return;
    const uint8_t group = reg & operator_group_mask;
    if (group == reg_waveform && !(chip.test & test_waveform_enable))
        return;
    const bool at_once = slot >= operator_write_first && slot < operator_write_end;
    write_slot_copy(chip, slot, at_once, set_operator_field, group, value);
}

void write_channel(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    const uint8_t channel = channel_of_nibble[reg & channel_nibble_mask];
    if (channel == no_channel)
        return;
    const uint8_t group = reg & channel_group_mask;
    const uint8_t first = group == reg_connection ? connection_write_first : channel_write_first;
    const uint8_t modulator = modulator_of_channel(channel);
    const uint8_t slots[2] = {modulator, static_cast<uint8_t>(modulator + 3)};
    for (uint8_t slot : slots)
        write_slot_copy(chip, slot, slot >= first, set_channel_field, group, value);
}

}  // namespace

void land_pending_writes(opl2_chip& chip)
{
    for (uint32_t pending = chip.pending_slots; pending != 0; pending &= pending - 1) {
        const uint8_t slot = static_cast<uint8_t>(std::countr_zero(pending));
        chip.slots[slot].registers = chip.slots[slot].pending;
        mark_dirty(chip, slot, opl2_dirty_registers);
    }
    chip.pending_slots = 0;
}

void clear_registers(opl2_chip& chip)
{
    // A chip at power-on values, with what /IC leaves running carried over:
    // the LFO counter, noise and sequencer, and each slot's oscillator.
    opl2_chip cleared{};
    cleared.running = chip.running;
    for (uint8_t slot = 0; slot < opl2_operator_count; ++slot) {
        const opl2_operator& from = chip.slots[slot];
        opl2_operator& to = cleared.slots[slot];
        to.phase = from.phase;
        to.output_last = from.output_last;
        to.output_sum = from.output_sum;
    }
    chip = cleared;
    mark_all_dirty(chip, opl2_dirty_registers);
}

}  // namespace opl2_detail

using namespace opl2_detail;

void opl2_reset(opl2_chip& chip)
{
    chip = opl2_chip{};
    clear_registers(chip);
    chip.running.at_cycle_start = 1;
}

void opl2_reset_pin(opl2_chip& chip)
{
    clear_registers(chip);
}

void opl2_write_address(opl2_chip& chip, uint8_t value)
{
    chip.address = value;
}

void opl2_write_data(opl2_chip& chip, uint8_t value)
{
    const uint8_t reg = chip.address;
    if (reg < reg_flags_multiple || reg == reg_rhythm) {
        write_global(chip, reg, value);
        return;
    }
    switch (reg & operator_group_mask) {
    case reg_flags_multiple:
    case reg_level:
    case reg_attack_decay:
    case reg_sustain_release:
    case reg_waveform:
        write_operator(chip, reg, value);
        return;
    default:
        break;
    }
    if (reg >= reg_fnum_low && reg < channel_groups_end)
        write_channel(chip, reg, value);
}

void opl2_write(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    opl2_write_address(chip, reg);
    opl2_write_data(chip, value);
}
