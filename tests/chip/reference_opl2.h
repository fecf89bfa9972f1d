#pragma once
// A plain, slow model of the YM3812 that the tests hold the fast one against:
// the chip's sample cycle run slot by slot, exactly as the chip's rules read,
// with nothing cached and nothing skipped. It keeps the fast model's public
// shape (the same function names, overloaded on this type), so one register
// stream drives either.
#include <stddef.h>
#include <stdint.h>

struct reference_slot {
    uint32_t phase = 0;  // 19-bit accumulator
    uint16_t level = 511;
    uint8_t state = 3;   // attack, decay, sustain, release
    int16_t output1 = 0; // a modulator's outputs one and two samples ago, for feedback
    int16_t output2 = 0;

    // What the slot put into the output word last time it ran, and from what.
    bool heard = false;
    bool tremolo_on = false;
    bool bypassed = false;      // test bit 0 forced the envelope output to 0
    uint16_t position = 0;      // wave position, modulation included
    uint16_t level_used = 0;
    uint16_t offsets_used = 0;  // key scale level, total level and tremolo
};

struct reference_opl2 {
    // Register cells as last written, and as they stood a sample earlier:
    // a slot reads one or the other by when a write reaches its own copy
    // (see the .cpp), and every copy holds a write one sample after it lands.
    uint8_t op_now[5][18] = {};      // 0x20, 0x40, 0x60, 0x80, 0xE0 by slot
    uint8_t op_before[5][18] = {};
    uint8_t channel_now[3][9] = {};  // 0xA0, 0xB0, 0xC0 by channel
    uint8_t channel_before[3][9] = {};
    uint8_t address = 0;
    uint8_t test = 0;
    uint8_t timer1_preset = 0;
    uint8_t timer2_preset = 0;
    uint8_t timer_control = 0;
    uint8_t note_select = 0;  // 0x08
    uint8_t rhythm = 0;       // 0xBD
    uint8_t rhythm_before = 0;

    reference_slot slots[18];

    // Where the slot sequencer stands: the next slot to run.
    uint8_t position = 0;

    // Timers.
    uint16_t timer1_count = 0, timer2_count = 0;
    bool timer1_running = false, timer1_reload = false, timer2_reload = false;
    bool timer1_overflowed = false, timer2_overflowed = false, timer1_started = false;
    bool timer1_flag = false, timer2_flag = false;
    bool key_pulse = false;  // CSM: every slot keyed for this cycle

    // LFO, tremolo, envelope counter, noise.
    uint16_t lfo = 0;  // 10 bits
    uint8_t vibrato = 0;  // 3 bits
    uint8_t tremolo = 0, tremolo_used = 0;
    bool tremolo_down = false, tremolo_step_due = false;
    uint32_t envelope_counter = 0;
    bool envelope_carry = false, envelope_odd = false;
    uint8_t envelope_shift = 0, envelope_low = 0;
    uint32_t noise = 0;
    bool noise_forced = false;
    uint16_t hihat_phase = 0, cymbal_phase = 0;

    // The output word being summed for this cycle, the part of the next
    // cycle's word already summed (channels 6..8's carriers), and the last
    // complete word.
    int32_t sum = 0, next_sum = 0;
    int16_t word = 0;
};

void opl2_reset(reference_opl2& chip);
void opl2_reset_pin(reference_opl2& chip);
void opl2_write_address(reference_opl2& chip, uint8_t value);
void opl2_write_data(reference_opl2& chip, uint8_t value);
void opl2_write(reference_opl2& chip, uint8_t reg, uint8_t value);
uint8_t opl2_read_status(const reference_opl2& chip);
void opl2_generate(reference_opl2& chip, int16_t* out, size_t count);
