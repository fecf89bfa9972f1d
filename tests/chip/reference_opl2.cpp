// The YM3812 run literally: 18 slots one after another, each clocking its
// envelope, phase and output from the registers as they reach it, then the
// cycle's end (timers, tremolo, LFO, envelope counter) and the next cycle's
// start. Bus writes land between slot 11 and slot 12, so one sample of this
// model runs from slot 12 to slot 11 of the next cycle.
#include "tests/chip/reference_opl2.h"

#include "chip/opl2_tables.h"

namespace {

enum : uint8_t { attack, decay, sustain, release };

// The register groups a slot reads.
enum group : uint8_t { g_character, g_level, g_attack_decay, g_sustain_release, g_waveform, g_fnum, g_key_block, g_connection };

int channel_of(int slot) { return slot / 6 * 3 + slot % 3; }
bool is_carrier(int slot) { return slot % 6 >= 3; }

// Each slot keeps its own copy of its registers, rewritten at a fixed point of
// the cycle ahead of the slot. A write lands between slot 11 and slot 12; the
// slots whose rewrite point comes after that and before they run use it in
// the first sample after the write, the others from the second.
bool takes_write_at_once(group g, int slot)
{
    switch (g) {
    case g_fnum:
    case g_key_block: return slot >= 3;
    case g_connection: return slot >= 9;
    default: return slot >= 6 && slot < 12;  // operator registers
    }
}

uint8_t op_reg(const reference_opl2& chip, group g, int slot)
{
    return takes_write_at_once(g, slot) ? chip.op_now[g][slot] : chip.op_before[g][slot];
}

uint8_t ch_reg(const reference_opl2& chip, group g, int slot)
{
    const int c = channel_of(slot);
    const int i = g - g_fnum;
    return takes_write_at_once(g, slot) ? chip.channel_now[i][c] : chip.channel_before[i][c];
}

int fnum_of(const reference_opl2& chip, int slot)
{
    return ch_reg(chip, g_fnum, slot) | (ch_reg(chip, g_key_block, slot) & 3) << 8;
}
int block_of(const reference_opl2& chip, int slot) { return ch_reg(chip, g_key_block, slot) >> 2 & 7; }

// The phase increment, vibrato included.
uint32_t phase_increment(const reference_opl2& chip, int slot)
{
    const int fnum = fnum_of(chip, slot);
    const int block = block_of(chip, slot);
    const uint8_t character = op_reg(chip, g_character, slot);
    int offset = 0;
    if (character & 0x40) {
        const bool deep = chip.rhythm & 0x40;
        const int f7 = fnum >> 7 & 7, f8 = fnum >> 8 & 3, f9 = fnum >> 9 & 1;
        const int small = deep ? f8 : f9, large = deep ? f7 : f8;
        static const int which[8] = {0, 1, 2, 1, 0, -1, -2, -1};
        const int w = which[chip.vibrato];
        offset = w == 0 ? 0 : (w == 2 || w == -2 ? large : small);
        if (w < 0)
            offset = -offset;
    }
    const uint32_t base = (static_cast<uint32_t>(fnum + offset) << block) >> 1;
    return (base * opl2_tables::multiple_x2[character & 15]) >> 1;
}

// Rate high and low parts for a 4-bit rate register; high 0 with a register of 0
// (no movement) is told apart by `rate4`.
struct rate { int rate4, high, low; };

rate effective_rate(const reference_opl2& chip, int slot, int rate4)
{
    const int fnum = fnum_of(chip, slot);
    const int block = block_of(chip, slot);
    const bool ksr = op_reg(chip, g_character, slot) & 0x10;
    const int note = (chip.note_select & 0x40) ? fnum >> 8 & 1 : fnum >> 9 & 1;
    const int key_code = ksr ? block * 2 + note : block >> 1;
    int high = rate4 + (key_code >> 2);
    if (high > 15)
        high = 15;
    return {rate4, high, key_code & 3};
}

// 0 none, 1..3 the steps s1..s3.
int envelope_step(const reference_opl2& chip, rate r)
{
    const bool odd = chip.envelope_odd;
    if (r.high < 12) {
        if (r.rate4 == 0 || !odd)
            return 0;
        const int sum = r.high + chip.envelope_shift;
        return (sum == 12 || (sum == 13 && (r.low & 2)) || (sum == 14 && (r.low & 1))) ? 1 : 0;
    }
    static const bool stephi[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
    const bool hi = stephi[r.low][chip.envelope_low];
    switch (r.high) {
    case 12: return (hi || odd) ? 1 : 0;
    case 13: return hi ? 2 : 1;
    case 14: return hi ? 3 : 2;
    default: return 3;
    }
}

bool slot_key(const reference_opl2& chip, int slot)
{
    bool key = ch_reg(chip, g_key_block, slot) & 0x20;
    if (chip.rhythm & 0x20) {
        static const uint8_t drum_bit[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x01, 0x04, 0x10, 0x08, 0x02};
        key = key || (chip.rhythm & drum_bit[slot]);
    }
    return key || chip.key_pulse;
}

// What the envelope output adds to the level besides tremolo: key scale level
// and total level.
int level_offset(const reference_opl2& chip, int slot)
{
    const uint8_t levels = op_reg(chip, g_level, slot);
    const int fnum = fnum_of(chip, slot);
    const int block = block_of(chip, slot);
    int k = opl2_tables::key_scale_rom[fnum >> 6] - 8 * (8 - block);
    if (k < 0)
        k = 0;
    static const int ksl_scale[4] = {0, 2, 1, 4};
    return k * ksl_scale[levels >> 6] + 4 * (levels & 63);
}

// Tremolo attenuation at the depth of 0xBD bit 7 in `depth_bits`.
int tremolo_offset(const reference_opl2& chip, uint8_t depth_bits)
{
    return (depth_bits & 0x80) ? chip.tremolo_used >> 2 : chip.tremolo_used >> 4;
}

// The envelope's output (attenuation, 0..511): the old level plus the
// offsets, saturated; 0 while test bit 0 bypasses the envelope.
int envelope_output(int level, int offsets, bool bypassed)
{
    if (bypassed)
        return 0;
    return (offsets >= 512 || level + offsets >= 512) ? 511 : level + offsets;
}

// One slot's envelope generator: updates level and state, returns whether
// the slot is muted this sample; `key_on` tells a key-on start.
bool clock_envelope(reference_opl2& chip, int slot, bool& key_on)
{
    reference_slot& s = chip.slots[slot];
    const bool key = slot_key(chip, slot);
    const int level = s.level;
    const uint8_t ad = op_reg(chip, g_attack_decay, slot);
    const uint8_t sr = op_reg(chip, g_sustain_release, slot);
    const bool sustaining = op_reg(chip, g_character, slot) & 0x20;
    int rate4;
    switch (s.state) {
    case attack: rate4 = ad >> 4; break;
    case decay: rate4 = ad & 15; break;
    case sustain: rate4 = sustaining ? 0 : sr & 15; break;
    default: rate4 = sr & 15; break;
    }
    key_on = s.state == release && key;
    if (key_on)
        rate4 = ad >> 4;
    const rate r = effective_rate(chip, slot, rate4);
    const int step = envelope_step(chip, r);
    const bool silent = level >= 0x1F8;
    const int sustain_level = (sr >> 4) == 15 ? 31 : sr >> 4;
    const bool sustain_reached = (level >> 4) == sustain_level;

    int increment = 0;
    if (s.state == attack && key && r.high != 15 && level != 0 && step != 0)
        increment = -((level >> (4 - step)) + 1);
    const bool linear = s.state != attack && !(s.state == decay && sustain_reached);
    if (!key_on && !silent && linear && step != 0)
        increment = 1 << (step - 1);

    const bool mute = s.state != attack && silent && !key_on;
    int base = level;
    if (mute)
        base = 511;
    else if (key_on && r.high == 15)
        base = 0;

    if (key_on)
        s.state = attack;
    else if (!key)
        s.state = release;
    else if (s.state == attack && level == 0)
        s.state = decay;
    else if (s.state == decay && sustain_reached)
        s.state = sustain;
    s.level = static_cast<uint16_t>((base + increment) & 511);
    return mute;
}

// The operator's 13-bit output for a wave position and an envelope output.
int operator_output(int position, int env, int waveform)
{
    position &= 1023;
    const bool negative = position & 0x200;
    const bool mirrored = position & 0x100;
    int j = position & 255;
    if (mirrored)
        j = 255 - j;
    int att = opl2_tables::log_sine[j] + 8 * env;
    if (att > 4095)
        att = 4095;
    const int mag = ((1024 + opl2_tables::exponent[att & 255]) * 2) >> (att >> 8);
    switch (waveform) {
    case 0: return negative ? ~mag : mag;
    case 1: return negative ? 0 : mag;
    case 2: return mag;
    default: return mirrored ? 0 : mag;
    }
}

void run_slot(reference_opl2& chip, int slot)
{
    reference_slot& s = chip.slots[slot];
    const bool rhythm = chip.rhythm & 0x20;
    const int level_used = s.level;
    const bool am = op_reg(chip, g_character, slot) & 0x80;
    const int offsets = level_offset(chip, slot) + (am ? tremolo_offset(chip, chip.rhythm) : 0);
    const bool bypassed = chip.test & 0x01;
    const int env = envelope_output(level_used, offsets, bypassed);
    bool key_on = false;
    const bool muted = clock_envelope(chip, slot, key_on);

    const uint32_t phase_out = s.phase >> 9;
    const bool hold = key_on || (chip.test & 0x04);
    s.phase = ((hold ? 0 : s.phase) + phase_increment(chip, slot)) & 0x7FFFF;

    // The noise bit this slot sees is the LFSR's top bit two steps ahead of
    // the slot's own step.
    const int noise_bit = chip.noise >> 20 & 1;
    uint32_t feed = ((chip.noise >> 22) ^ (chip.noise >> 8)) & 1;
    if (chip.noise == 0 || chip.noise_forced)
        feed = 1;
    chip.noise = ((chip.noise << 1) | feed) & 0x7FFFFF;

    int position = static_cast<int>(phase_out);
    if (slot == 13)
        chip.hihat_phase = static_cast<uint16_t>(phase_out);
    if (slot == 17 && rhythm)
        chip.cymbal_phase = static_cast<uint16_t>(phase_out);
    const int hh = chip.hihat_phase, tc = chip.cymbal_phase;
    const int ring = ((hh >> 2 ^ hh >> 7) & 1) | ((hh >> 3 ^ tc >> 5) & 1) | ((tc >> 3 ^ tc >> 5) & 1);
    if (rhythm && slot == 13)
        position = ring * 512 + ((ring ^ noise_bit) ? 0xD0 : 0x34);
    if (rhythm && slot == 16)
        position = (hh >> 8 & 1) * 512 + ((hh >> 8 & 1) ^ noise_bit) * 256;
    if (rhythm && slot == 17)
        position = ring * 512 + 0x100;

    const bool drum = rhythm && slot >= 12;
    int value;
    if (!is_carrier(slot)) {
        const int fb = ch_reg(chip, g_connection, slot) >> 1 & 7;
        const bool own_feedback = !(drum && slot != 12);
        int mod = 0;
        if (fb != 0 && own_feedback)
            mod = ((s.output1 + s.output2) >> (9 - fb)) & 1023;
        position += mod;
        value = operator_output(position, env, op_reg(chip, g_waveform, slot) & 3);
        if (own_feedback) {
            s.output2 = s.output1;
            s.output1 = static_cast<int16_t>(value);
        }
    } else {
        const reference_slot& modulator = chip.slots[slot - 3];
        const bool additive = ch_reg(chip, g_connection, slot) & 1;
        position += (additive || (drum && slot != 15)) ? 0 : modulator.output1 & 1023;
        value = operator_output(position, env, op_reg(chip, g_waveform, slot) & 3);
    }

    bool heard = is_carrier(slot) || (ch_reg(chip, g_connection, slot) & 1);
    if (drum)
        heard = slot != 12;
    s.heard = heard && !muted;
    s.tremolo_on = am;
    s.bypassed = bypassed;
    s.position = static_cast<uint16_t>(position & 1023);
    s.level_used = static_cast<uint16_t>(level_used);
    s.offsets_used = static_cast<uint16_t>(offsets);
    if (heard && !muted) {
        const int weight = drum ? 2 : 1;
        if (slot >= 15)
            chip.next_sum += weight * value;
        else
            chip.sum += weight * value;
    }
}

// The DAC's float format: ten significant bits, the rest cleared (toward minus infinity).
int16_t dac(int32_t sum)
{
    if (sum > 32767)
        sum = 32767;
    if (sum < -32768)
        sum = -32768;
    const uint32_t u = static_cast<uint32_t>(sum + 32768);
    const bool positive = u & 0x8000;
    int e = 1;
    for (int b = 14; b >= 9; --b) {
        if (((u >> b) & 1) == (positive ? 1u : 0u)) {
            e = b - 7;
            break;
        }
    }
    const int mantissa = (positive ? 512 : 0) + static_cast<int>((u >> (e - 1)) & 511);
    return static_cast<int16_t>((mantissa - 512) * (1 << (e - 1)));
}

void count_timers(reference_opl2& chip)
{
    const bool fast = chip.test & 0x02;
    const int timer1_counts = fast ? 18 : ((chip.lfo & 3) == 3);
    const int timer2_counts = fast ? 18 : ((chip.lfo & 15) == 15);
    if (chip.timer1_running) {
        for (int i = 0; i < timer1_counts && !chip.timer1_overflowed; ++i) {
            if (++chip.timer1_count == 256) {
                chip.timer1_overflowed = true;
                chip.timer1_reload = true;
                if (!(chip.timer_control & 0x40))
                    chip.timer1_flag = true;
            }
        }
    }
    const bool start1 = chip.timer_control & 0x01;
    if (start1 && !chip.timer1_running) {
        chip.timer1_reload = true;
        chip.timer1_started = true;
    }
    chip.timer1_running = start1;
    if (!start1)
        chip.timer1_count = 0;
    if (chip.timer_control & 0x02) {
        for (int i = 0; i < timer2_counts && !chip.timer2_overflowed; ++i) {
            if (++chip.timer2_count == 256) {
                chip.timer2_overflowed = true;
                chip.timer2_reload = true;
                if (!(chip.timer_control & 0x20))
                    chip.timer2_flag = true;
            }
        }
    }
}

void end_cycle(reference_opl2& chip)
{
    count_timers(chip);
    if ((chip.lfo & 63) == 63)
        chip.tremolo_step_due = true;
    if (chip.test & 0x80) {
        chip.lfo = 0;
        chip.vibrato = 0;
    } else {
        chip.lfo = (chip.lfo + 1) & 1023;
        if (chip.lfo == 0 || (chip.test & 0x08))
            chip.vibrato = (chip.vibrato + 1) & 7;
    }
    chip.envelope_odd = !chip.envelope_odd;
    if (!chip.envelope_odd) {
        uint32_t t = chip.envelope_counter + 1;
        if (t == 0x40000) {
            t = 0;
            chip.envelope_carry = true;
        } else if (chip.envelope_carry) {
            ++t;
            chip.envelope_carry = false;
        }
        chip.envelope_counter = t;
        int lowest = 13;
        for (int b = 0; b < 18; ++b)
            if (t >> b & 1) {
                lowest = b;
                break;
            }
        chip.envelope_shift = static_cast<uint8_t>(lowest <= 12 ? lowest + 1 : 0);
        chip.envelope_low = t & 3;
    }
}

void begin_cycle(reference_opl2& chip)
{
    if (chip.timer1_reload)
        chip.timer1_count = chip.timer1_preset;
    if (chip.timer2_reload)
        chip.timer2_count = chip.timer2_preset;
    chip.key_pulse = (chip.timer1_overflowed || chip.timer1_started) && (chip.note_select & 0x80);
    chip.timer1_reload = chip.timer2_reload = false;
    chip.timer1_overflowed = chip.timer2_overflowed = chip.timer1_started = false;

    // Test bit 7 forces the noise's new bits to 1 for the cycle as it stands
    // when the cycle begins.
    chip.noise_forced = chip.test & 0x80;

    chip.tremolo_used = chip.tremolo;
    if (chip.tremolo == 105)
        chip.tremolo_down = true;
    if (chip.tremolo == 0)
        chip.tremolo_down = false;
    if (chip.test & 0x80) {
        chip.tremolo = 0;
        chip.tremolo_down = false;
    } else if (chip.tremolo_step_due || (chip.test & 0x08)) {
        chip.tremolo = static_cast<uint8_t>(chip.tremolo_down ? chip.tremolo - 1 : chip.tremolo + 1);
    }
    chip.tremolo_step_due = false;

    chip.sum = chip.next_sum;
    chip.next_sum = 0;
}

// One slot time: the slot at the sequencer's position, and the cycle's end
// and the next one's start around slot 17.
void clock(reference_opl2& chip)
{
    const int slot = chip.position;
    if (slot == 0)
        begin_cycle(chip);
    run_slot(chip, slot);
    if (slot == 14)
        chip.word = dac(chip.sum);
    if (slot == 17)
        end_cycle(chip);
    chip.position = static_cast<uint8_t>((slot + 1) % 18);
}

// 0xBD is taken in before slot 6 runs, six slots ahead of the point where
// writes land here: slots 6..11 of the cycle in progress, already run, used
// its tremolo depth for their output and its vibrato depth for their phase
// step. Their output at the old tremolo depth is exchanged in the word being
// summed for the output at the new, and their phase advanced by the new step
// instead of the old. (No render shows where the chip takes in 0x01 and 0x08;
// they stay at the boundary.)
constexpr int depth_write_first = 6, depth_write_end = 12;

void write_depth_and_rhythm(reference_opl2& chip, uint8_t value)
{
    uint32_t old_increment[depth_write_end];
    for (int slot = depth_write_first; slot < depth_write_end; ++slot)
        old_increment[slot] = phase_increment(chip, slot);
    const int tremolo_change = tremolo_offset(chip, value) - tremolo_offset(chip, chip.rhythm);
    chip.rhythm = value;
    for (int slot = depth_write_first; slot < depth_write_end; ++slot) {
        reference_slot& s = chip.slots[slot];
        s.phase = (s.phase + phase_increment(chip, slot) - old_increment[slot]) & 0x7FFFF;
        if (!s.heard || !s.tremolo_on || s.bypassed || tremolo_change == 0)
            continue;
        const int waveform = op_reg(chip, g_waveform, slot) & 3;
        const int before = operator_output(s.position, envelope_output(s.level_used, s.offsets_used, false), waveform);
        s.offsets_used = static_cast<uint16_t>(s.offsets_used + tremolo_change);
        chip.sum += operator_output(s.position, envelope_output(s.level_used, s.offsets_used, false), waveform) - before;
    }
}

void clear_registers(reference_opl2& chip)
{
    for (auto* cells : {&chip.op_now, &chip.op_before})
        for (auto& row : *cells)
            for (uint8_t& cell : row)
                cell = 0;
    for (auto* cells : {&chip.channel_now, &chip.channel_before})
        for (auto& row : *cells)
            for (uint8_t& cell : row)
                cell = 0;
    chip.address = 0;
    chip.test = chip.timer1_preset = chip.timer2_preset = chip.timer_control = chip.note_select = chip.rhythm = 0;
    for (reference_slot& s : chip.slots) {
        s.level = 511;
        s.state = release;
        s.heard = false;  // the word is cleared with them
    }
    chip.timer1_count = chip.timer2_count = 0;
    chip.timer1_running = chip.timer1_reload = chip.timer2_reload = false;
    chip.timer1_overflowed = chip.timer2_overflowed = chip.timer1_started = false;
    chip.timer1_flag = chip.timer2_flag = chip.key_pulse = false;
    chip.tremolo = chip.tremolo_used = 0;
    chip.tremolo_down = chip.tremolo_step_due = false;
    chip.envelope_counter = 0;
    chip.envelope_carry = chip.envelope_odd = false;
    chip.envelope_shift = chip.envelope_low = 0;
    chip.sum = 0;
}

}  // namespace

void opl2_reset(reference_opl2& chip)
{
    chip = reference_opl2{};
    clear_registers(chip);
}

void opl2_reset_pin(reference_opl2& chip) { clear_registers(chip); }

void opl2_write_address(reference_opl2& chip, uint8_t value) { chip.address = value; }

void opl2_write_data(reference_opl2& chip, uint8_t value)
{
    const uint8_t reg = chip.address;
    switch (reg) {
    case 0x01:
        chip.test = value;
        if (value & 0x80) {
            chip.lfo = 0;
            chip.vibrato = 0;
        }
        return;
    case 0x02: chip.timer1_preset = value; return;
    case 0x03: chip.timer2_preset = value; return;
    case 0x04:
        if (value & 0x80) {
            chip.timer1_flag = chip.timer2_flag = false;
            return;
        }
        if (value & 0x40)
            chip.timer1_flag = false;
        if (value & 0x20)
            chip.timer2_flag = false;
        if ((value & 0x02) && !(chip.timer_control & 0x02))
            chip.timer2_count = chip.timer2_preset;
        if (!(value & 0x02))
            chip.timer2_count = 0;
        chip.timer_control = value & 0x7B;
        return;
    case 0x08: chip.note_select = value & 0xC0; return;
    case 0xBD: write_depth_and_rhythm(chip, value); return;
    default: break;
    }
    static const int8_t slot_of_offset[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
                                              12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    static const int8_t channel_of_nibble[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, -1, -1, 0, 1};
    const int group = reg >> 5;
    if (group == 1 || group == 2 || group == 3 || group == 4 || group == 7) {
        const int slot = slot_of_offset[reg & 31];
        if (slot < 0)
            return;
        if (group == 7 && !(chip.test & 0x20))
            return;
        chip.op_now[group == 7 ? 4 : group - 1][slot] = value;
        return;
    }
    if (reg >= 0xA0 && reg < 0xD0) {
        const int channel = channel_of_nibble[reg & 15];
        if (channel >= 0)
            chip.channel_now[(reg >> 4) - 0xA][channel] = value;
    }
}

void opl2_write(reference_opl2& chip, uint8_t reg, uint8_t value)
{
    opl2_write_address(chip, reg);
    opl2_write_data(chip, value);
}

uint8_t opl2_read_status(const reference_opl2& chip)
{
    uint8_t status = 0x06;
    if (chip.timer1_flag)
        status |= 0x40;
    if (chip.timer2_flag)
        status |= 0x20;
    if (chip.timer1_flag || chip.timer2_flag)
        status |= 0x80;
    return status;
}

void opl2_generate(reference_opl2& chip, int16_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        do
            clock(chip);
        while (chip.position != 12);
        for (int g = 0; g < 5; ++g)
            for (int s = 0; s < 18; ++s)
                chip.op_before[g][s] = chip.op_now[g][s];
        for (int g = 0; g < 3; ++g)
            for (int c = 0; c < 9; ++c)
                chip.channel_before[g][c] = chip.channel_now[g][c];
        if (out)
            out[i] = chip.word;
    }
}
