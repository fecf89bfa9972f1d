// The YM3812 sample cycle: 18 operator slots in fixed order, as modulator and
// carrier pairs of the nine channels, then the timers, tremolo, LFO and
// envelope counters at the end of the cycle. Bus writes land between slot 11
// and slot 12, so a sample here starts at slot 12.
#include "chip/opl2.h"

#include <bit>

#include "chip/opl2_tables.h"

namespace {

using namespace opl2_tables;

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

// 0x01 test register bits.
constexpr uint8_t test_envelope_bypass = 0x01;
constexpr uint8_t test_fast_timers = 0x02;
constexpr uint8_t test_phase_hold = 0x04;
constexpr uint8_t test_fast_lfo = 0x08;
constexpr uint8_t test_waveform_enable = 0x20;
constexpr uint8_t test_lfo_reset = 0x80;

// 0x04 timer control bits.
constexpr uint8_t timer_irq_reset = 0x80;
constexpr uint8_t timer1_mask = 0x40;
constexpr uint8_t timer2_mask = 0x20;
constexpr uint8_t timer2_start = 0x02;
constexpr uint8_t timer1_start = 0x01;

// 0x08 and 0xBD bits.
constexpr uint8_t composite_sine_mode = 0x80;
constexpr uint8_t note_select_bit = 0x40;
constexpr uint8_t tremolo_depth = 0x80;
constexpr uint8_t vibrato_depth = 0x40;
constexpr uint8_t rhythm_mode = 0x20;

// Slot order: offset o within a register group to processing position, and back.
constexpr uint8_t no_slot = 0xFF;
constexpr uint8_t slot_of_offset[32] = {
    0, 1, 2, 3, 4, 5, no_slot, no_slot, 6, 7, 8, 9, 10, 11, no_slot, no_slot,
    12, 13, 14, 15, 16, 17, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot, no_slot,
};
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

constexpr uint16_t envelope_silent = 0x1F8;
constexpr uint16_t level_max = 511;
// The 19-bit phase accumulator is kept in the top bits of a 32-bit word, so it
// wraps by itself.
constexpr int phase_shift = 13;
constexpr uint32_t noise_mask = 0x7FFFFF;
constexpr uint32_t envelope_counter_wrap = 0x40000;

// Vibrato offset: the step of the 8-step pattern picks which F-number bits add.
int vibrato_offset(uint16_t fnum, uint8_t step, bool deep)
{
    const int large = deep ? (fnum >> 7) & 7 : (fnum >> 8) & 3;
    const int small = deep ? (fnum >> 8) & 3 : (fnum >> 9) & 1;
    static constexpr int8_t pattern[8] = {0, 1, 2, 1, 0, -1, -2, -1};
    const int which = pattern[step];
    const int magnitude = (which == 2 || which == -2) ? large : (which == 0 ? 0 : small);
    return which < 0 ? -magnitude : magnitude;
}

uint16_t slot_fnum(const opl2_slot_registers& r) { return static_cast<uint16_t>(r.fnum_low | ((r.key_block & 3) << 8)); }
uint8_t slot_block(const opl2_slot_registers& r) { return (r.key_block >> 2) & 7; }

void refresh_increment(const opl2_chip& chip, opl2_operator& op)
{
    const opl2_slot_registers& r = op.registers;
    int fnum = slot_fnum(r);
    if (r.character & 0x40)
        fnum += vibrato_offset(slot_fnum(r), chip.vibrato_step, chip.rhythm & vibrato_depth);
    const uint32_t base = (static_cast<uint32_t>(fnum) << slot_block(r)) >> 1;
    op.increment = (base * multiple_x2[r.character & 15]) >> 1;
    op.phase_step = op.increment << phase_shift;
}

uint8_t effective_rate(uint8_t rate, uint8_t key_code)
{
    if (rate == 0)
        return no_rate;
    uint8_t high = static_cast<uint8_t>(rate + (key_code >> 2));
    if (high > 15)
        high = 15;
    return static_cast<uint8_t>(high * 4 + (key_code & 3));
}

void refresh_rates(const opl2_chip& chip, opl2_operator& op)
{
    const opl2_slot_registers& r = op.registers;
    const uint16_t fnum = slot_fnum(r);
    const uint8_t block = slot_block(r);
    const uint8_t note_bit = (chip.note_select & note_select_bit) ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
    const uint8_t key_code = (r.character & 0x10) ? static_cast<uint8_t>(block * 2 + note_bit) : block >> 1;
    const uint8_t release = effective_rate(r.sustain_release & 15, key_code);
    op.rate_index[opl2_attack] = effective_rate(r.attack_decay >> 4, key_code);
    op.rate_index[opl2_decay] = effective_rate(r.attack_decay & 15, key_code);
    op.rate_index[opl2_sustain] = (r.character & 0x20) ? no_rate : release;
    op.rate_index[opl2_release] = release;
}

// The envelope output, and the magnitude table from it on. The chip saturates
// the attenuation at 511; the magnitude table is long enough to give 0 for any
// larger value, which is what saturation amounts to.
void refresh_attenuation(opl2_operator& op)
{
    op.attenuation = static_cast<uint16_t>(op.level + op.envelope_offset);
    op.scaled_magnitude = magnitude.data() + op.attenuation * 8;
}

// Whether a slot's envelope can change only by a step of its current rate: not
// in attack, its key as its state expects, decay short of the sustain level,
// and not in the band 504..510 that snaps to 511. Then a sample without a step
// leaves level and state alone, and the slot may skip the envelope logic.
// Called after every change of level, state, key or rates; it also refreshes
// the slot's attenuation.
void refresh_idle(opl2_operator& op)
{
    const uint32_t level = op.level;
    bool idle;
    switch (op.state) {
    case opl2_decay: idle = op.key && (level >> 4) != op.sustain_level; break;
    case opl2_sustain: idle = op.key; break;
    case opl2_release: idle = !op.key; break;
    default: idle = false; break;
    }
    idle = idle && (level < envelope_silent || level == level_max);
    op.idle_rate = idle ? op.rate_index[op.state] : busy_rate;
    refresh_attenuation(op);
}

// Key scale level, total level and this sample's tremolo: what the envelope
// output adds to the level.
void refresh_envelope_offset(const opl2_chip& chip, opl2_operator& op)
{
    const uint8_t depth = (chip.rhythm & tremolo_depth) ? chip.cycle_tremolo >> 2 : chip.cycle_tremolo >> 4;
    op.envelope_offset = static_cast<uint16_t>(op.level_offset + (depth & op.tremolo_mask));
    refresh_attenuation(op);
}

void refresh_all_envelope_offsets(opl2_chip& chip)
{
    for (opl2_operator& op : chip.slots)
        refresh_envelope_offset(chip, op);
}

void refresh_slot(const opl2_chip& chip, opl2_operator& op)
{
    const opl2_slot_registers& r = op.registers;
    const uint16_t fnum = slot_fnum(r);
    const uint8_t block = slot_block(r);
    int key_scale = key_scale_rom[fnum >> 6] - 8 * (8 - block);
    if (key_scale < 0)
        key_scale = 0;
    op.level_offset = static_cast<uint16_t>(key_scale * key_scale_multiplier[r.level >> 6] + 4 * (r.level & 63));
    const uint8_t sustain = r.sustain_release >> 4;
    op.sustain_level = sustain == 15 ? 31 : sustain;
    op.tremolo_mask = (r.character & 0x80) ? 0xFF : 0;
    refresh_envelope_offset(chip, op);
    op.waveform = r.waveform & 3;
    op.wave_row = wave[op.waveform].data();
    op.key_on = (r.key_block >> 5) & 1;
    op.key = op.key_on | chip.rhythm_key[&op - chip.slots];
    op.feedback = (r.connection >> 1) & 7;
    op.feedback_shift = static_cast<uint8_t>(9 - op.feedback);
    op.feedback_mask = op.feedback ? ~0u : 0;
    op.additive = r.connection & 1;
    op.modulation_mask = op.additive ? 0 : ~0u;
    refresh_rates(chip, op);
    refresh_idle(op);
    refresh_increment(chip, op);
}

void refresh_all_rates(opl2_chip& chip)
{
    for (opl2_operator& op : chip.slots) {
        refresh_rates(chip, op);
        refresh_idle(op);
    }
}

void refresh_all_increments(opl2_chip& chip)
{
    for (opl2_operator& op : chip.slots)
        refresh_increment(chip, op);
}

void refresh_rhythm_keys(opl2_chip& chip)
{
    for (uint8_t& key : chip.rhythm_key)
        key = 0;
    if (!(chip.rhythm & rhythm_mode))
        return;
    const uint8_t bits = chip.rhythm;
    chip.rhythm_key[slot_bass_drum_1] = (bits >> 4) & 1;
    chip.rhythm_key[slot_bass_drum_2] = (bits >> 4) & 1;
    chip.rhythm_key[slot_snare] = (bits >> 3) & 1;
    chip.rhythm_key[slot_tom] = (bits >> 2) & 1;
    chip.rhythm_key[slot_cymbal] = (bits >> 1) & 1;
    chip.rhythm_key[slot_hihat] = bits & 1;
}

void refresh_keys(opl2_chip& chip)
{
    refresh_rhythm_keys(chip);
    for (uint8_t slot = 0; slot < opl2_operator_count; ++slot) {
        chip.slots[slot].key = chip.slots[slot].key_on | chip.rhythm_key[slot];
        refresh_idle(chip.slots[slot]);
    }
}

// Whether the next sample's tremolo has work: a step due, a test bit forcing
// it, or the value used still behind the value.
void refresh_tremolo_work(opl2_chip& chip)
{
    chip.tremolo_work = chip.tremolo_step_due | (chip.test & (test_lfo_reset | test_fast_lfo)) |
                        (chip.tremolo != chip.cycle_tremolo);
}

// Whether the noise may fall behind: only the drums hear it, it is not all
// zero (power-on) and test bit 7 does not force it.
void refresh_noise_lazy(opl2_chip& chip)
{
    chip.noise_lazy = chip.noise != 0 && !(chip.test & test_lfo_reset) && !(chip.rhythm & rhythm_mode);
}

// Whether the cycle needs the slots' key pulse and test bit handling.
void refresh_cycle_tested(opl2_chip& chip)
{
    chip.cycle_tested = chip.cycle_key_pulse | (chip.test & (test_envelope_bypass | test_phase_hold));
}

// Whether the end of a sample has timer work: a start bit set, or timer 1
// still running as last sampled.
void refresh_timers_active(opl2_chip& chip)
{
    chip.timers_active = (chip.timer_control & (timer1_start | timer2_start)) | chip.timer1_running;
}

// Tremolo attenuation this sample for a slot with AM on.
int tremolo_attenuation(const opl2_chip& chip)
{
    return (chip.rhythm & tremolo_depth) ? chip.cycle_tremolo >> 2 : chip.cycle_tremolo >> 4;
}

// 0xBD is taken in before slot 6 runs, six slots ahead of the point where writes
// land here: slots 6..11 of the cycle in progress, already run, used the new
// depths. Their phase advances by the new step instead of the old, and their
// output is taken again into the word still being summed.
constexpr uint8_t depth_write_first = 6, depth_write_end = 12;

void reach_depth_slots(opl2_chip& chip, const uint32_t* old_steps, int old_tremolo)
{
    const int tremolo_change = tremolo_attenuation(chip) - old_tremolo;
    for (uint8_t slot = depth_write_first; slot < depth_write_end; ++slot) {
        opl2_operator& op = chip.slots[slot];
        op.phase += op.phase_step - old_steps[slot - depth_write_first];
        if (tremolo_change != 0 && op.depth_envelope) {
            const uint16_t index = op.wave_row[op.depth_position & 1023];
            const int16_t* redone = op.depth_envelope + tremolo_change * 8;
            chip.pending_word += redone[index] - op.depth_envelope[index];
            op.depth_envelope = redone;
        }
    }
}

void write_timer_control(opl2_chip& chip, uint8_t value)
{
    if (value & timer_irq_reset) {
        chip.timer1_flag = 0;
        chip.timer2_flag = 0;
        return;
    }
    const uint8_t previous = chip.timer_control;
    chip.timer_control = value & 0x7B;  // bit 2 is not stored
    refresh_timers_active(chip);
    if (value & timer1_mask)
        chip.timer1_flag = 0;
    if (value & timer2_mask)
        chip.timer2_flag = 0;
    // Timer 2 sees its start bit at once; timer 1 samples its own at the end of the sample.
    if ((value & timer2_start) && !(previous & timer2_start))
        chip.timer2_count = chip.timer2_preset;
    if (!(value & timer2_start))
        chip.timer2_count = 0;
}

void write_global(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    switch (reg) {
    case reg_test:
        chip.test = value;
        refresh_cycle_tested(chip);
        refresh_tremolo_work(chip);
        refresh_noise_lazy(chip);
        if (value & test_lfo_reset) {
            chip.lfo_counter = 0;
            if (chip.vibrato_step != 0) {
                chip.vibrato_step = 0;
                refresh_all_increments(chip);
            }
        }
        break;
    case reg_timer1: chip.timer1_preset = value; break;
    case reg_timer2: chip.timer2_preset = value; break;
    case reg_timer_control: write_timer_control(chip, value); break;
    case reg_note_select:
        chip.note_select = value & (composite_sine_mode | note_select_bit);
        refresh_all_rates(chip);
        break;
    case reg_rhythm: {
        const uint8_t changed = chip.rhythm ^ value;
        const int old_tremolo = tremolo_attenuation(chip);
        uint32_t old_steps[depth_write_end - depth_write_first];
        for (uint8_t slot = depth_write_first; slot < depth_write_end; ++slot)
            old_steps[slot - depth_write_first] = chip.slots[slot].phase_step;
        chip.rhythm = value;
        refresh_noise_lazy(chip);
        refresh_keys(chip);
        if (changed & vibrato_depth)
            refresh_all_increments(chip);
        if (changed & tremolo_depth)
            refresh_all_envelope_offsets(chip);
        if (changed & (vibrato_depth | tremolo_depth))
            reach_depth_slots(chip, old_steps, old_tremolo);
        break;
    }
    default: break;
    }
}

void set_operator_field(opl2_slot_registers& r, uint8_t group, uint8_t value)
{
    switch (group) {
    case reg_character: r.character = value; break;
    case reg_level: r.level = value; break;
    case reg_attack_decay: r.attack_decay = value; break;
    case reg_sustain_release: r.sustain_release = value; break;
    default: r.waveform = value; break;
    }
}

// Slots that take a register write landing between slot 11 and slot 12
// before they next run, by where their copy is rewritten in the cycle.
constexpr uint8_t operator_write_first = 6, operator_write_end = 12;
constexpr uint8_t channel_write_first = 3;     // F-number, block, key
constexpr uint8_t connection_write_first = 9;  // feedback and connection

void write_operator(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    const uint8_t slot = slot_of_offset[reg & 0x1F];
    if (slot == no_slot)
        return;
    const uint8_t group = reg & 0xE0;
    if (group == reg_waveform && !(chip.test & test_waveform_enable))
        return;
    opl2_operator& op = chip.slots[slot];
    set_operator_field(op.pending, group, value);
    // The slot's copy is rewritten six slots after the slot runs: slots 6..11
    // take a write landing after slot 11 before they next run, the others
    // pass that point first and use the write from the sample after.
    if (slot >= operator_write_first && slot < operator_write_end) {
        set_operator_field(op.registers, group, value);
        refresh_slot(chip, op);
    } else {
        chip.pending_slots |= 1u << slot;
    }
}

void set_channel_field(opl2_slot_registers& r, uint8_t group, uint8_t value)
{
    if (group == reg_fnum_low)
        r.fnum_low = value;
    else if (group == reg_key_block)
        r.key_block = value;
    else
        r.connection = value;
}

void write_channel(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    const uint8_t channel = channel_of_nibble[reg & 15];
    if (channel == no_channel)
        return;
    const uint8_t group = reg & 0xF0;
    const uint8_t modulator = modulator_of_channel(channel);
    for (uint8_t slot : {modulator, static_cast<uint8_t>(modulator + 3)}) {
        opl2_operator& op = chip.slots[slot];
        set_channel_field(op.pending, group, value);
        // The chip copies channel registers into its slots at fixed points of
        // the cycle: slots before the first that takes the write at once use
        // it a sample later.
        const bool late = slot < (group == reg_connection ? connection_write_first : channel_write_first);
        if (late) {
            chip.pending_slots |= 1u << slot;
        } else {
            set_channel_field(op.registers, group, value);
            refresh_slot(chip, op);
        }
    }
}

void land_pending_writes(opl2_chip& chip)
{
    chip.idle_stale = 1;
    for (uint8_t slot = 0; slot < opl2_operator_count; ++slot) {
        if (chip.pending_slots & (1u << slot)) {
            opl2_operator& op = chip.slots[slot];
            op.registers = op.pending;
            refresh_slot(chip, op);
        }
    }
    chip.pending_slots = 0;
}

// Bits the DAC drops below the top ten significant ones, by magnitude >> 9:
// the bit width beyond nine.
constexpr std::array<uint8_t, 64> dac_dropped_bits = [] {
    std::array<uint8_t, 64> table{};
    for (uint32_t high = 0; high < 64; ++high)
        table[high] = static_cast<uint8_t>(std::bit_width(high));
    return table;
}();

// The DAC takes a 10-bit mantissa and 3-bit exponent: the sum keeps its top ten
// significant bits, the rest are cleared (rounding toward minus infinity).
int16_t dac_output(int32_t sum)
{
    if (sum > 32767)
        sum = 32767;
    if (sum < -32768)
        sum = -32768;
    const uint32_t magnitude = static_cast<uint32_t>(sum ^ (sum >> 31));  // ~sum when negative
    const int dropped = dac_dropped_bits[magnitude >> 9];
    return static_cast<int16_t>((sum >> dropped) * (1 << dropped));
}

// All zero (power-on) or forced by test bit 7: one step at a time.
void step_noise_slowly(opl2_chip& chip)
{
    uint32_t lfsr = chip.noise;
    for (int step = 0; step < 18; ++step) {
        if (step == 15)
            chip.cycle_hihat_noise = (lfsr >> 22) & 1;
        uint32_t bit = ((lfsr >> 22) ^ (lfsr >> 8)) & 1;
        if (lfsr == 0 || (chip.test & test_lfo_reset))
            bit = 1;
        lfsr = ((lfsr << 1) | bit) & noise_mask;
    }
    chip.cycle_snare_noise = (lfsr >> 22) & 1;
    chip.noise = lfsr;
    refresh_noise_lazy(chip);
}

// Noise LFSR, 23 bits, taps 22 and 8, stepped once per slot (18 times a sample).
// The hi-hat reads bit 22 after 15 steps of the sample, the snare after all 18.
// Nine steps at a time: their new bits are bits 22..14 XOR bits 8..0. This holds
// while the register is not all zero and test bit 7 does not force it.
constexpr uint32_t noise_sample(uint32_t lfsr)
{
    for (int chunk = 0; chunk < 2; ++chunk)
        lfsr = ((lfsr << 9) | (((lfsr >> 14) ^ lfsr) & 0x1FF)) & noise_mask;
    return lfsr;
}

// A sample's 18 steps are linear in the register's bits, and so is any number
// of samples: jump k advances 2^k samples, as the images of the 23 bits.
constexpr int noise_jump_count = 31;
using noise_jump = std::array<uint32_t, 23>;

constexpr uint32_t apply_jump(const noise_jump& jump, uint32_t lfsr)
{
    uint32_t result = 0;
    for (int bit = 0; bit < 23; ++bit)
        result ^= jump[bit] & (0u - ((lfsr >> bit) & 1));
    return result;
}

constexpr std::array<noise_jump, noise_jump_count> noise_jumps = [] {
    std::array<noise_jump, noise_jump_count> jumps{};
    for (int bit = 0; bit < 23; ++bit)
        jumps[0][bit] = noise_sample(1u << bit);
    for (int k = 1; k < noise_jump_count; ++k)
        for (int bit = 0; bit < 23; ++bit)
            jumps[k][bit] = apply_jump(jumps[k - 1], jumps[k - 1][bit]);
    return jumps;
}();
static_assert(apply_jump(noise_jumps[1], 0x123456) == noise_sample(noise_sample(0x123456)));
static_assert(apply_jump(noise_jumps[3], 0x7FFFFF) ==
              noise_sample(noise_sample(noise_sample(noise_sample(noise_sample(noise_sample(noise_sample(noise_sample(0x7FFFFF)))))))));

// One sample of the noise in the linear case, latching the drum bits.
void advance_noise(opl2_chip& chip)
{
    const uint32_t lfsr = chip.noise;
    // Bit 22 after k steps is the original bit 22 - k.
    chip.cycle_hihat_noise = (lfsr >> 7) & 1;
    chip.cycle_snare_noise = (lfsr >> 4) & 1;
    chip.noise = noise_sample(lfsr);
}

// Brings the noise up to date: the samples it lags by, the last of them
// stepped in full so that its drum bits are latched.
void catch_up_noise(opl2_chip& chip)
{
    uint32_t lag = chip.noise_lag;
    if (lag == 0)
        return;
    chip.noise_lag = 0;
    uint32_t lfsr = chip.noise;
    --lag;
    for (int k = 0; lag != 0; ++k, lag >>= 1)
        if (lag & 1)
            lfsr = apply_jump(noise_jumps[k], lfsr);
    chip.noise = lfsr;
    advance_noise(chip);
}

void step_noise(opl2_chip& chip)
{
    // Never so far behind that the jumps cannot make it up.
    if (chip.noise_lazy && chip.noise_lag < (1u << (noise_jump_count - 1))) {
        ++chip.noise_lag;
        return;
    }
    const uint32_t lfsr = chip.noise;
    if (lfsr != 0 && !(chip.test & test_lfo_reset)) {
        catch_up_noise(chip);
        advance_noise(chip);
        return;
    }
    catch_up_noise(chip);
    step_noise_slowly(chip);
}

void begin_sample(opl2_chip& chip)
{
    if (!(chip.timer_events | chip.cycle_key_pulse))
        return;
    chip.timer_events = 0;
    const bool csm = chip.note_select & composite_sine_mode;
    bool composite_pulse = false;
    if (chip.timer1_reload) {
        chip.timer1_count = chip.timer1_preset;
        chip.timer1_reload = 0;
    }
    if (chip.timer2_reload) {
        chip.timer2_count = chip.timer2_preset;
        chip.timer2_reload = 0;
    }
    if (chip.timer1_overflowed || chip.timer1_started)
        composite_pulse = csm;
    chip.timer1_overflowed = 0;
    chip.timer1_started = 0;
    chip.timer2_overflowed = 0;
    chip.cycle_key_pulse = composite_pulse;
    refresh_cycle_tested(chip);
}

// Tremolo: the value used this sample is the one before this sample's step.
void step_tremolo(opl2_chip& chip)
{
    // Between steps the value and so its direction test stay as they are.
    if (!chip.tremolo_work)
        return;
    const uint8_t used = chip.tremolo;
    if (used == 105)
        chip.tremolo_down = 1;
    if (used == 0)
        chip.tremolo_down = 0;
    if (chip.test & test_lfo_reset) {
        chip.tremolo = 0;
        chip.tremolo_down = 0;
    } else if (chip.tremolo_step_due || (chip.test & test_fast_lfo)) {
        chip.tremolo = static_cast<uint8_t>(chip.tremolo_down ? chip.tremolo - 1 : chip.tremolo + 1);
    }
    chip.tremolo_step_due = 0;
    if (used != chip.cycle_tremolo) {
        chip.cycle_tremolo = used;
        refresh_all_envelope_offsets(chip);
    }
    refresh_tremolo_work(chip);
}

void count_timers(opl2_chip& chip)
{
    const bool fast = chip.test & test_fast_timers;
    const int timer1_counts = fast ? 18 : ((chip.lfo_counter & 3) == 3);
    const int timer2_counts = fast ? 18 : ((chip.lfo_counter & 15) == 15);
    if (chip.timer1_running) {
        for (int i = 0; i < timer1_counts && !chip.timer1_overflowed; ++i) {
            if (++chip.timer1_count == 256) {
                chip.timer1_overflowed = 1;
                chip.timer1_reload = 1;
                if (!(chip.timer_control & timer1_mask))
                    chip.timer1_flag = 1;
            }
        }
    }
    const bool start1 = chip.timer_control & timer1_start;
    if (start1 && !chip.timer1_running) {
        chip.timer1_reload = 1;
        chip.timer1_started = 1;
    }
    chip.timer1_running = start1;
    refresh_timers_active(chip);
    if (!start1)
        chip.timer1_count = 0;

    if (chip.timer_control & timer2_start) {
        for (int i = 0; i < timer2_counts && !chip.timer2_overflowed; ++i) {
            if (++chip.timer2_count == 256) {
                chip.timer2_overflowed = 1;
                chip.timer2_reload = 1;
                if (!(chip.timer_control & timer2_mask))
                    chip.timer2_flag = 1;
            }
        }
    }
    chip.timer_events = chip.timer1_reload | chip.timer2_reload | chip.timer1_overflowed | chip.timer1_started |
                        chip.timer2_overflowed;
}

void end_sample(opl2_chip& chip)
{
    if (chip.timers_active)
        count_timers(chip);
    if ((chip.lfo_counter & 63) == 63) {
        chip.tremolo_step_due = 1;
        chip.tremolo_work = 1;
    }
    const uint8_t old_vibrato = chip.vibrato_step;
    if (chip.test & test_lfo_reset) {
        chip.lfo_counter = 0;
        chip.vibrato_step = 0;
    } else {
        chip.lfo_counter = (chip.lfo_counter + 1) & 1023;
        if (chip.lfo_counter == 0 || (chip.test & test_fast_lfo))
            chip.vibrato_step = (chip.vibrato_step + 1) & 7;
    }
    if (chip.vibrato_step != old_vibrato)
        refresh_all_increments(chip);

    chip.envelope_odd ^= 1;
    if (!chip.envelope_odd) {
        // The carry out of the top bit comes back into bit 0 one step later.
        uint32_t counter = chip.envelope_counter + 1;
        if (counter == envelope_counter_wrap) {
            counter = 0;
            chip.envelope_carry = 1;
        } else if (chip.envelope_carry) {
            ++counter;
            chip.envelope_carry = 0;
        }
        chip.envelope_counter = counter;
        const int lowest = counter != 0 ? std::countr_zero(counter) : 13;
        chip.envelope_shift = static_cast<uint8_t>(lowest <= 12 ? lowest + 1 : 0);
        chip.envelope_low = counter & 3;
        chip.envelope_row = static_cast<uint16_t>(chip.envelope_shift * 4 + chip.envelope_low);
    } else {
        // Odd samples use the row of the same latched shift and low bits.
        chip.envelope_row |= 64;
    }
}

// What every slot of one half of the cycle shares.
struct cycle_context {
    const uint8_t* steps;        // envelope step per effective rate, this sample
    uint32_t envelope_mask;      // 0 while test bit 0 forces full level
    uint32_t phase_keep_mask;    // 0 while test bit 2 holds the phases
    uint8_t key_pulse;
};

// Key-on start, and the attack: the rare part of the envelope.
[[gnu::noinline]] void clock_attack(opl2_operator& op, bool key, const uint8_t* steps, uint32_t phase_keep_mask)
{
    const uint32_t level = op.level;
    if (op.state == opl2_release) {
        // Key-on: the phase restarts and the state becomes attack; an
        // effective attack rate of 60..63 attacks at once, only here.
        const uint8_t attack_rate = op.rate_index[opl2_attack];
        if (attack_rate >= 60 && attack_rate < no_rate)
            op.level = 0;
        op.state = opl2_attack;
        op.phase = op.phase_step;
        refresh_idle(op);
        return;
    }
    const uint8_t rate = op.rate_index[opl2_attack];
    // Attack steps s1..s3 shrink the level by 1/8, 1/4, 1/2 of itself.
    const uint8_t step = steps[rate];
    if (key && rate < 60 && level != 0 && step != 0)
        op.level = static_cast<uint16_t>(level - ((level >> (4 - std::bit_width(step))) + 1));
    op.state = !key ? opl2_release : (level == 0 ? opl2_decay : opl2_attack);
    op.phase = (op.phase & phase_keep_mask) + op.phase_step;
    refresh_idle(op);
}

// How much of the slot logic a half cycle needs: `tested` cycles have a CSM
// key pulse or test bit 0 or 2; `plain` cycles have none of these, which lets
// slots skip them; in `idle` half cycles no slot's envelope can move at all.
enum slot_pass : uint8_t { pass_tested, pass_plain, pass_idle };

// One slot's envelope and phase generators for this sample. Returns the
// magnitude table as scaled by the attenuation for this sample (from the old
// level) and the phase position to play (the old phase); `muted` says whether
// the slot is left out of the mix.
template <slot_pass pass>
[[gnu::always_inline]] inline void clock_slot(opl2_operator& op, const cycle_context cx, const int16_t*& envelope,
                                              uint32_t& phase_out, bool& muted)
{
    constexpr bool plain = pass != pass_tested;
    const uint32_t level = op.level;
    phase_out = op.phase >> 22;
    envelope = plain ? op.scaled_magnitude : magnitude.data() + (op.attenuation & cx.envelope_mask) * 8;
    if (pass == pass_idle || (plain && cx.steps[op.idle_rate] == 0)) [[likely]] {
        // No step this sample and nothing else due: only the phase moves.
        muted = level >= envelope_silent;
        op.phase += op.phase_step;
        return;
    }
    const bool key = plain ? op.key : (op.key | cx.key_pulse);
    const uint8_t state = op.state;

    if (state == opl2_attack || (state == opl2_release && key)) {
        muted = false;
        clock_attack(op, key, cx.steps, cx.phase_keep_mask);
        return;
    }
    // Decay, sustain and release move linearly; at 504 and beyond the slot is
    // muted and snaps to 511.
    const bool silent = level >= envelope_silent;
    muted = silent;
    const bool sustain_reached = (level >> 4) == op.sustain_level;
    const bool decay_done = state == opl2_decay && sustain_reached;
    const uint32_t step = cx.steps[op.rate_index[state]];
    const uint32_t grown = level + (decay_done ? 0 : step);
    op.level = static_cast<uint16_t>(silent ? level_max : grown);  // below 504 + 4: no wrap
    op.state = !key ? static_cast<uint8_t>(opl2_release) : (decay_done ? static_cast<uint8_t>(opl2_sustain) : state);
    op.phase = (plain ? op.phase : op.phase & cx.phase_keep_mask) + op.phase_step;
    refresh_idle(op);
}

// Operator output: 13 bits, the negative half as one's complement.
[[gnu::always_inline]] inline int32_t slot_output(const uint16_t* wave_row, uint32_t position, const int16_t* envelope)
{
    return envelope[wave_row[position & 1023]];
}

// A two-operator channel: modulator with feedback into the carrier (CNT 0), or both heard (CNT 1).
// What a channel adds to the mix, from its modulator and from its carrier.
struct channel_mix {
    int32_t modulator;
    int32_t carrier;
};

// Channels 3..5 (slots 6..11) keep what they put into the word, for a 0xBD
// write that still reaches them (reach_depth_slots).
template <uint8_t channel, slot_pass pass>
[[gnu::always_inline]] inline void keep_depth_output(opl2_operator& op, const cycle_context cx, const int16_t* envelope,
                                                     uint32_t position, bool heard)
{
    if constexpr (channel >= 3 && channel < 6) {
        const bool bypassed = pass == pass_tested && !cx.envelope_mask;
        op.depth_envelope = (heard && op.tremolo_mask && !bypassed) ? envelope : nullptr;
        op.depth_position = static_cast<uint16_t>(position);
    }
}

// A two-operator channel: modulator with feedback into the carrier (CNT 0), or
// both heard (CNT 1).
template <uint8_t channel, slot_pass pass>
[[gnu::always_inline]] inline channel_mix run_channel(opl2_chip& chip, const cycle_context cx)
{
    channel_mix mix{0, 0};
    constexpr uint8_t modulator_slot = modulator_of_channel(channel);
    opl2_operator& modulator = chip.slots[modulator_slot];
    opl2_operator& carrier = chip.slots[modulator_slot + 3];

    const int16_t* envelope;
    uint32_t phase;
    bool muted;
    clock_slot<pass>(modulator, cx, envelope, phase, muted);
    const uint32_t feedback = static_cast<uint32_t>(modulator.output_sum >> modulator.feedback_shift) & modulator.feedback_mask;
    const int32_t modulator_value = slot_output(modulator.wave_row, phase + feedback, envelope);
    modulator.output_sum = modulator.output_last + modulator_value;
    modulator.output_last = static_cast<int16_t>(modulator_value);
    if (modulator.additive && !muted)
        mix.modulator = modulator_value;
    keep_depth_output<channel, pass>(modulator, cx, envelope, phase + feedback, modulator.additive && !muted);

    clock_slot<pass>(carrier, cx, envelope, phase, muted);
    const uint32_t modulation = static_cast<uint32_t>(modulator_value) & carrier.modulation_mask;
    if (!muted)
        mix.carrier = slot_output(carrier.wave_row, phase + modulation, envelope);
    keep_depth_output<channel, pass>(carrier, cx, envelope, phase + modulation, !muted);
    return mix;
}

// Channels 6..8 in rhythm mode: bass drum (both operators of channel 6, only
// the carrier heard), hi-hat and tom-tom (the modulators of 7 and 8), snare and
// top cymbal (the carriers of 7 and 8), each heard at double weight. The
// hi-hat, snare and cymbal play phases made from the hi-hat and cymbal
// oscillators' bits and the noise instead of their own.
template <slot_pass pass>
channel_mix run_rhythm(opl2_chip& chip, const cycle_context cx)
{
    int32_t modulator_mix = 0, carrier_mix = 0;
    const int16_t* envelope;
    uint32_t phase;
    bool muted;

    // Bass drum: an ordinary FM pair on channel 6.
    opl2_operator& bass1 = chip.slots[slot_bass_drum_1];
    clock_slot<pass>(bass1, cx, envelope, phase, muted);
    const uint32_t feedback = static_cast<uint32_t>(bass1.output_sum >> bass1.feedback_shift) & bass1.feedback_mask;
    const int32_t bass1_value = slot_output(bass1.wave_row, phase + feedback, envelope);
    bass1.output_sum = bass1.output_last + bass1_value;
    bass1.output_last = static_cast<int16_t>(bass1_value);

    // Hi-hat: ring modulation of its own oscillator with the cymbal's (as the
    // cymbal played it last sample), switched between two levels by noise.
    opl2_operator& hihat = chip.slots[slot_hihat];
    clock_slot<pass>(hihat, cx, envelope, phase, muted);
    const uint32_t hh = phase;
    const uint32_t tc = chip.cymbal_phase;
    const uint32_t hihat_ring = (((hh >> 2) ^ (hh >> 7)) & 1) | (((hh >> 3) ^ (tc >> 5)) & 1) | (((tc >> 3) ^ (tc >> 5)) & 1);
    if (!muted)
        modulator_mix += 2 * slot_output(hihat.wave_row, hihat_ring * 512 + ((hihat_ring ^ chip.cycle_hihat_noise) ? 0xD0 : 0x34), envelope);

    // Tom-tom: its own oscillator, no feedback.
    opl2_operator& tom = chip.slots[slot_tom];
    clock_slot<pass>(tom, cx, envelope, phase, muted);
    if (!muted)
        modulator_mix += 2 * slot_output(tom.wave_row, phase, envelope);

    opl2_operator& bass2 = chip.slots[slot_bass_drum_2];
    clock_slot<pass>(bass2, cx, envelope, phase, muted);
    if (!muted) {
        const uint32_t modulation = bass2.additive ? 0 : static_cast<uint32_t>(bass1_value);
        carrier_mix += 2 * slot_output(bass2.wave_row, phase + modulation, envelope);
    }

    // Snare: the hi-hat oscillator's bit 8, flipped by noise.
    const uint32_t hh8 = (hh >> 8) & 1;
    opl2_operator& snare = chip.slots[slot_snare];
    clock_slot<pass>(snare, cx, envelope, phase, muted);
    if (!muted)
        carrier_mix += 2 * slot_output(snare.wave_row, hh8 * 512 + (hh8 ^ chip.cycle_snare_noise) * 256, envelope);

    // Top cymbal: a full-amplitude square from the ring-modulation bits.
    opl2_operator& cymbal = chip.slots[slot_cymbal];
    clock_slot<pass>(cymbal, cx, envelope, phase, muted);
    chip.cymbal_phase = static_cast<uint16_t>(phase);
    const uint32_t cymbal_ring = (((hh >> 2) ^ (hh >> 7)) & 1) | (((hh >> 3) ^ (phase >> 5)) & 1) |
                                 (((phase >> 3) ^ (phase >> 5)) & 1);
    if (!muted)
        carrier_mix += 2 * slot_output(cymbal.wave_row, cymbal_ring * 512 + 0x100, envelope);
    return {modulator_mix, carrier_mix};
}

cycle_context make_context(const opl2_chip& chip)
{
    cycle_context cx;
    cx.key_pulse = chip.cycle_key_pulse;
    cx.envelope_mask = (chip.test & test_envelope_bypass) ? 0 : ~0u;
    cx.phase_keep_mask = (chip.test & test_phase_hold) ? 0 : ~0u;
    cx.steps = envelope_steps_flat + chip.envelope_row * step_row_size;
    return cx;
}

// Slots 12..17: channels 6..8 of the cycle in progress.
template <slot_pass pass>
channel_mix run_upper_slots(opl2_chip& chip, const cycle_context cx)
{
    if (chip.rhythm & rhythm_mode) {
        catch_up_noise(chip);
        return run_rhythm<pass>(chip, cx);
    }
    const channel_mix six = run_channel<6, pass>(chip, cx);
    const channel_mix seven = run_channel<7, pass>(chip, cx);
    const channel_mix eight = run_channel<8, pass>(chip, cx);
    return {six.modulator + seven.modulator + eight.modulator, six.carrier + seven.carrier + eight.carrier};
}

template <uint8_t channel, slot_pass pass>
[[gnu::always_inline]] inline int32_t lower_channel(opl2_chip& chip, const cycle_context cx)
{
    const channel_mix mix = run_channel<channel, pass>(chip, cx);
    return mix.modulator + mix.carrier;
}

// Slots 0..11: channels 0..5 of the cycle just begun.
template <slot_pass pass>
int32_t run_lower_slots(opl2_chip& chip, const cycle_context cx)
{
    return lower_channel<0, pass>(chip, cx) + lower_channel<1, pass>(chip, cx) +
           lower_channel<2, pass>(chip, cx) + lower_channel<3, pass>(chip, cx) +
           lower_channel<4, pass>(chip, cx) + lower_channel<5, pass>(chip, cx);
}

// Refreshes the chip's idle rates if stale, then picks the pass for this half cycle.
slot_pass choose_pass(opl2_chip& chip)
{
    if (chip.cycle_tested) {
        chip.idle_stale = 1;
        return pass_tested;
    }
    if (chip.idle_stale) {
        uint64_t rates = 0;
        for (const opl2_operator& op : chip.slots)
            if (op.idle_rate < no_rate)
                rates |= uint64_t{1} << op.idle_rate;
        chip.idle_rates = rates;
        chip.idle_stale = 0;
    }
    if (!(step_masks[chip.envelope_row] & chip.idle_rates)) [[likely]]
        return pass_idle;
    chip.idle_stale = 1;
    return pass_plain;
}

channel_mix run_upper_slots(opl2_chip& chip)
{
    switch (choose_pass(chip)) {
    [[likely]] case pass_idle: return run_upper_slots<pass_idle>(chip, cycle_context{});  // idle slots read no context
    case pass_plain: return run_upper_slots<pass_plain>(chip, make_context(chip));
    default: return run_upper_slots<pass_tested>(chip, make_context(chip));
    }
}

int32_t run_lower_slots(opl2_chip& chip)
{
    switch (choose_pass(chip)) {
    [[likely]] case pass_idle: return run_lower_slots<pass_idle>(chip, cycle_context{});  // idle slots read no context
    case pass_plain: return run_lower_slots<pass_plain>(chip, make_context(chip));
    default: return run_lower_slots<pass_tested>(chip, make_context(chip));
    }
}

// One output sample. Register writes land in the middle of the chip's cycle,
// between slot 11 and slot 12, so a sample here runs the last six slots
// (channels 6..8) of one cycle, the cycle boundary, then the first twelve of
// the next. The output word of a cycle holds slots 0..14 of that cycle and the
// carriers of channels 6..8 (slots 15..17) of the cycle before; it is complete
// once slots 12..14 have run, a sample after its first twelve slots.
int16_t generate_sample(opl2_chip& chip)
{
    channel_mix upper{0, 0};
    if (chip.at_cycle_start) {
        // Power-on starts the sequencer at slot 0: the first sample has no slots 12..17.
        chip.at_cycle_start = 0;
    } else {
        upper = run_upper_slots(chip);
        end_sample(chip);
    }
    const int32_t word = chip.pending_word + upper.modulator;

    begin_sample(chip);
    step_tremolo(chip);
    step_noise(chip);

    const int32_t lower = run_lower_slots(chip);
    chip.pending_word = upper.carrier + lower;

    if (chip.pending_slots)
        land_pending_writes(chip);
    return dac_output(word);
}

void clear_registers(opl2_chip& chip)
{
    for (opl2_operator& op : chip.slots) {
        op.registers = {};
        op.pending = {};
        op.depth_envelope = nullptr;  // the word is cleared
        op.level = level_max;
        op.state = opl2_release;
    }
    chip.address = 0;
    chip.pending_slots = 0;
    chip.test = 0;
    chip.timer1_preset = 0;
    chip.timer2_preset = 0;
    chip.timer_control = 0;
    chip.note_select = 0;
    chip.rhythm = 0;
    chip.timer1_count = 0;
    chip.timer2_count = 0;
    chip.timer1_running = 0;
    chip.timers_active = 0;
    chip.timer1_reload = 0;
    chip.timer2_reload = 0;
    chip.timer1_overflowed = 0;
    chip.timer2_overflowed = 0;
    chip.timer1_started = 0;
    chip.timer_events = 0;
    chip.timer1_flag = 0;
    chip.timer2_flag = 0;
    chip.tremolo = 0;
    chip.tremolo_down = 0;
    chip.tremolo_step_due = 0;
    chip.envelope_counter = 0;
    chip.envelope_carry = 0;
    chip.envelope_odd = 0;
    chip.envelope_shift = 0;
    chip.envelope_low = 0;
    chip.envelope_row = 0;
    chip.pending_word = 0;
    chip.cycle_key_pulse = 0;
    chip.cycle_tremolo = 0;
    refresh_cycle_tested(chip);
    refresh_tremolo_work(chip);
    refresh_noise_lazy(chip);
    refresh_rhythm_keys(chip);
    for (opl2_operator& op : chip.slots)
        refresh_slot(chip, op);
    chip.idle_stale = 1;
}

}  // namespace

void opl2_reset(opl2_chip& chip)
{
    chip = opl2_chip{};
    clear_registers(chip);
    chip.at_cycle_start = 1;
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
    chip.idle_stale = 1;
    if (reg < 0x20 || reg == reg_rhythm) {
        write_global(chip, reg, value);
        return;
    }
    switch (reg & 0xE0) {
    case reg_character:
    case reg_level:
    case reg_attack_decay:
    case reg_sustain_release:
    case reg_waveform:
        write_operator(chip, reg, value);
        return;
    default:
        break;
    }
    if (reg >= reg_fnum_low && reg < 0xD0)
        write_channel(chip, reg, value);
}

void opl2_write(opl2_chip& chip, uint8_t reg, uint8_t value)
{
    opl2_write_address(chip, reg);
    opl2_write_data(chip, value);
}

uint8_t opl2_read_status(const opl2_chip& chip)
{
    const bool flag1 = chip.timer1_flag;
    const bool flag2 = chip.timer2_flag;
    uint8_t status = 0x06;
    if (flag1)
        status |= 0x40;
    if (flag2)
        status |= 0x20;
    if (flag1 || flag2)
        status |= 0x80;
    return status;
}

void opl2_generate(opl2_chip& chip, int16_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int16_t sample = generate_sample(chip);
        if (out)
            out[i] = sample;
    }
}
