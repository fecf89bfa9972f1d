#pragma once
// Our own YM3812 (OPL2) model, sample by sample at the chip's native rate.
//
// The chip is plain data: every bit of state lives by value in opl2_chip, so a
// chip can be copied, kept on the stack or in a static, and never allocates.
// Register writes take effect at the sample boundary between two calls of
// opl2_generate, which falls where a bus write lands in the chip's cycle:
// between slot 11 and slot 12. Global registers are seen by every slot from
// there on, and 0xBD's tremolo and vibrato depth already by slots 6..11 of the
// cycle in progress. A slot's copy of its own and its channel's registers is rewritten
// at a fixed point of the cycle ahead of the slot, so a write reaches some
// slots before they next run and the rest a sample later: operator registers
// reach slots 6..11 at once, F-number, block and key slots 3..17, feedback and
// connection slots 9..17.
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t opl2_clock_hz = 3579545;
constexpr uint32_t opl2_sample_rate = 49716;  // clock / 72, rounded: 18 slots of 4 clocks

constexpr uint8_t opl2_operator_count = 18;
constexpr uint8_t opl2_channel_count = 9;

// Envelope states; the order is the chip's 2-bit code.
enum opl2_envelope_state : uint8_t {
    opl2_attack = 0,
    opl2_decay = 1,
    opl2_sustain = 2,
    opl2_release = 3,
};

// The registers a slot reads, as the slot sees them: its own five and a copy of
// its channel's three (each slot has its own copy because a channel write
// reaches the channel's two slots at different moments of the cycle).
struct opl2_slot_registers {
    uint8_t character;  // 0x20+o: AM VIB EGT KSR MULT
    uint8_t level;      // 0x40+o: KSL TL
    uint8_t attack_decay;
    uint8_t sustain_release;
    uint8_t waveform;   // 0xE0+o
    uint8_t fnum_low;   // 0xA0+c
    uint8_t key_block;  // 0xB0+c
    uint8_t connection; // 0xC0+c
};

struct opl2_operator {
    // State.
    uint32_t phase;      // 19-bit accumulator in bits 31..13; bits 31..22 are the wave position
    uint16_t level;      // 9-bit attenuation, 0 loudest, 511 silent
    uint8_t state;       // opl2_envelope_state
    int16_t output_last; // a modulator's output last sample, for feedback
    int32_t output_sum;  // the same plus the output of the sample before

    // Values derived from the registers, refreshed whenever one of them changes.
    uint32_t increment;        // phase step this sample, vibrato included (19 bits)
    uint32_t phase_step;       // the same, aligned with the accumulator
    uint16_t level_offset;     // key scale level + 4 x total level
    uint16_t envelope_offset;  // the same with this sample's tremolo
    uint16_t attenuation;      // level + envelope_offset: the envelope output this sample
    const int16_t* scaled_magnitude;  // the magnitude table from 8 x attenuation on
    uint8_t rate_index[4];     // effective rate per envelope state, 64 = no movement
    uint8_t idle_rate;         // rate_index[state] while only a step can change level and state, else 63
    uint8_t sustain_level;     // compared with level >> 4; SL 15 means 31
    uint8_t tremolo_mask;      // 0xFF when AM is on
    uint8_t waveform;          // 0..3
    const uint16_t* wave_row;  // the waveform's row of magnitude table indices
    uint8_t key_on;            // the channel's KON bit as this slot sees it
    uint8_t key;               // KON or the slot's drum key bit
    uint8_t feedback;          // channel FB (used by modulators)
    uint8_t feedback_shift;    // 9 - FB: the sum of the last two outputs, shifted, adds to the phase
    uint32_t feedback_mask;    // 0 when FB is 0 (no feedback at all)
    uint8_t additive;          // channel CNT
    uint32_t modulation_mask;  // a carrier's mask on the modulator output: 0 with CNT 1

    // What the slot put into the output word when it last ran, kept for
    // slots 6..11, which a 0xBD write still reaches in the cycle in progress:
    // the magnitude table it read (nullptr unless it was heard with tremolo)
    // and the wave position it played.
    const int16_t* depth_envelope;
    uint16_t depth_position;

    opl2_slot_registers registers;  // what the slot uses now
    opl2_slot_registers pending;    // what it will use once pending writes land
};

struct opl2_chip {
    opl2_operator slots[opl2_operator_count];  // in processing order (seq 0..17)

    // Bus.
    uint8_t address;         // register number latched by the last address write
    uint32_t pending_slots;  // bit per slot with register copies still to land

    // Global registers.
    uint8_t test;            // 0x01
    uint8_t timer1_preset;   // 0x02
    uint8_t timer2_preset;   // 0x03
    uint8_t timer_control;   // 0x04: mask and start bits as stored
    uint8_t note_select;     // 0x08
    uint8_t rhythm;          // 0xBD
    uint8_t rhythm_key[opl2_operator_count];  // drum key bits per slot while RHY is on

    // Timers and status.
    uint16_t timer1_count;
    uint16_t timer2_count;
    uint8_t timer1_running;      // ST1 as sampled at the end of the previous sample
    uint8_t timer1_reload;       // load the preset at the start of the next sample
    uint8_t timer2_reload;
    uint8_t timer1_overflowed;   // overflow in the last sample: CSM pulse due at the start of the next
    uint8_t timer2_overflowed;
    uint8_t timer1_started;      // start seen: CSM pulse due as well
    uint8_t timer_events;        // any of the five above set: the next sample has timer work
    uint8_t timers_active;       // a start bit set or timer 1 running: the end of a sample counts
    uint8_t timer1_flag;
    uint8_t timer2_flag;

    // Low-frequency time base.
    uint16_t lfo_counter;        // 10 bits, free running
    uint8_t vibrato_step;        // 3 bits, advances when the LFO counter wraps
    uint8_t tremolo;             // 0..105 triangle
    uint8_t tremolo_down;
    uint8_t tremolo_step_due;
    uint8_t tremolo_work;        // the next sample's tremolo has something to do

    // Envelope counter.
    uint32_t envelope_counter;   // 18 bits, advances every second sample
    uint8_t envelope_carry;
    uint8_t envelope_odd;
    uint8_t envelope_shift;      // latched: 1 + lowest set bit of the counter, 0 if none in 0..12
    uint8_t envelope_low;        // latched: counter & 3
    uint16_t envelope_row;       // odd, shift and low together: the step row of this sample, (odd * 16 + shift) * 4 + low

    // Rhythm.
    uint32_t noise;              // 23-bit LFSR, noise_lag samples behind
    uint32_t noise_lag;          // samples not yet stepped while rhythm mode is off
    uint8_t noise_lazy;          // the noise may fall behind: nonzero, not forced, no rhythm mode
    uint16_t cymbal_phase;       // the top cymbal's phase last sample, for the hi-hat

    // Idle rates of all slots: bit r when some slot's idle rate is r (busy
    // slots have the fastest rate, which steps in every row). A half cycle
    // whose step row moves none of them runs without the per-slot envelope
    // check. Stale after any register write or any half cycle that ran the
    // envelope logic.
    uint64_t idle_rates;
    uint8_t idle_stale;

    int32_t pending_word;        // the output word still waiting for slots 12..14
    uint8_t at_cycle_start;      // just powered on: the next sample begins at slot 0

    // Values shared by all slots of the current cycle.
    uint8_t cycle_key_pulse;     // CSM: every slot keyed for this one cycle
    uint8_t cycle_tested;        // key pulse or test bit 0 or 2: slots take the general path
    uint8_t cycle_tremolo;       // tremolo value this sample, 0..105
    uint8_t cycle_hihat_noise;
    uint8_t cycle_snare_noise;
};

// Power-on: every register, envelope, timer and counter at 0, every operator
// silent in release, the slot sequencer at the start of a cycle. A chip is
// reset before its first use.
void opl2_reset(opl2_chip& chip);
// The end of an /IC pulse: clears the registers, envelopes, timers, envelope
// counter and tremolo, but leaves the LFO counter, noise, phases, feedback
// histories and the slot sequencer running.
void opl2_reset_pin(opl2_chip& chip);

void opl2_write_address(opl2_chip& chip, uint8_t value);  // address port (base+0)
void opl2_write_data(opl2_chip& chip, uint8_t value);     // data port (base+1): to the latched register
void opl2_write(opl2_chip& chip, uint8_t reg, uint8_t value);

// Address port read: IRQ 0x80, timer 1 0x40, timer 2 0x20; bits 1 and 2 are not
// driven by the chip and read 1 on a card's pulled-up bus.
uint8_t opl2_read_status(const opl2_chip& chip);

// Advances `count` samples at 49,716 Hz; `out` may be nullptr to only advance.
// Each sample out is the chip's output word completed during that sample: the
// word of the cycle that began in the previous sample.
void opl2_generate(opl2_chip& chip, int16_t* out, size_t count);
