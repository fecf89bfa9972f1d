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
//
// The model follows the chip's blocks, one file each: register decode
// (register_decode.cpp), the values each slot derives from its registers
// (slot_cache.cpp), the envelope generator (envelope.cpp), the phase generator
// and the noise (phase.cpp), the timers (timers.cpp), and the slot cycle with
// the output (slot_cycle.cpp).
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
// reaches the channel's two slots at different moments of the cycle). The
// fields are decoded by the accessors in register_decode.h.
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

// What a slot derives from its registers, the chip's global registers, the
// LFO and its own envelope. Only the refresh entry point (slot_cache.cpp)
// writes it, for the parts the slot's dirty mask names.
struct opl2_slot_cache {
    uint32_t phase_step;              // phase increment, vibrato included, aligned with the accumulator
    const int16_t* scaled_magnitude;  // the magnitude table from 8 x attenuation on: the envelope output
    const uint16_t* wave_row;         // the waveform's row of magnitude table indices
    uint32_t feedback_mask;           // 0 when FB is 0 (no feedback at all)
    uint32_t modulation_mask;         // a carrier's mask on the modulator output: 0 with CNT 1
    uint16_t level_offset;            // key scale level + 4 x total level
    uint16_t attenuation;             // level + level_offset + tremolo: the envelope output this sample
    uint8_t rate_index[4];            // effective rate per envelope state, 64 = no movement
    uint8_t idle_rate;                // rate_index[state] while only a step can change level and state, else 63
    uint8_t sustain_level;            // compared with level >> 4; SL 15 means 31
    uint8_t key;                      // KON or the slot's drum key bit
    uint8_t feedback_shift;           // 9 - FB: the sum of the last two outputs, shifted, adds to the phase
    uint8_t additive;                 // channel CNT: a modulator is heard
};

// Which parts of a slot's cache are stale.
enum opl2_slot_dirty : uint8_t {
    opl2_dirty_registers = 1,   // the slot's or a global register changed: everything
    opl2_dirty_frequency = 2,   // the vibrato step moved: the phase increment
    opl2_dirty_envelope = 4,    // level or state moved: attenuation and idle rate
    opl2_dirty_tremolo = 8,     // the tremolo moved: attenuation
};

struct opl2_operator {
    // Oscillator: runs on through /IC.
    uint32_t phase;      // 19-bit accumulator in bits 31..13; bits 31..22 are the wave position
    int16_t output_last; // a modulator's output last sample, for feedback
    int32_t output_sum;  // the same plus the output of the sample before

    // What the slot put into the output word when it last ran, kept for
    // slots 6..11, which a 0xBD write still reaches in the cycle in progress:
    // the magnitude table it read (nullptr unless it was heard with tremolo)
    // and the wave position it played. /IC clears it with the word.
    const int16_t* depth_envelope = nullptr;
    uint16_t depth_position;

    // Envelope: /IC clears it to silent release.
    uint16_t level = 511;  // 9-bit attenuation, 0 loudest, 511 silent
    uint8_t state = opl2_release;
    uint8_t dirty;         // opl2_slot_dirty bits

    opl2_slot_cache cache;
    opl2_slot_registers registers;  // what the slot uses now
    opl2_slot_registers pending;    // what it will use once pending writes land
};

// Tremolo work left for the next sample.
enum opl2_tremolo_due : uint8_t {
    tremolo_step = 1,
    tremolo_take = 2,
};

// A timer: an 8-bit counter from its preset to overflow.
struct opl2_timer {
    uint8_t preset;
    uint16_t count;
    uint8_t flag;        // status flag, held at 0 while masked
    uint8_t reload;      // load the preset at the start of the next sample
    uint8_t overflowed;  // overflowed in the last sample
};

// What /IC leaves running: the LFO counter, the noise and the slot sequencer.
struct opl2_free_running {
    uint16_t lfo_counter;      // 10 bits, free running
    uint8_t vibrato_step;      // 3 bits, advances when the LFO counter wraps
    uint32_t noise;            // 23-bit LFSR, noise_lag samples behind
    uint64_t noise_lag;        // samples not yet stepped while no drum hears the noise
    uint8_t hihat_noise;       // noise bits latched for this sample's drums
    uint8_t snare_noise;
    uint16_t cymbal_phase;     // the top cymbal's phase last sample, for the hi-hat
    uint8_t at_cycle_start;    // just powered on: the next sample begins at slot 0
};

struct opl2_chip {
    opl2_operator slots[opl2_operator_count];  // in processing order (seq 0..17)
    opl2_free_running running;

    // Bus.
    uint8_t address;         // register number latched by the last address write
    uint32_t pending_slots;  // bit per slot with register copies still to land

    // Global registers.
    uint8_t test;            // 0x01
    uint8_t timer_control;   // 0x04: mask and start bits as stored
    uint8_t note_select;     // 0x08
    uint8_t rhythm;          // 0xBD

    // Timers.
    opl2_timer timers[2];
    uint8_t timer1_running;  // ST1 as sampled at the end of the previous sample
    uint8_t timer1_started;  // start seen: CSM pulse due at the start of the next sample
    uint8_t timer_work;      // a reload, overflow or start left for the next sample

    // Tremolo.
    uint8_t tremolo;         // 0..105 triangle
    uint8_t tremolo_down;
    uint8_t tremolo_due;     // tremolo_step: a step at the start of the next sample; tremolo_take: the value moved

    // Envelope counter.
    uint32_t envelope_counter;  // 18 bits, advances every second sample
    uint8_t envelope_carry;
    uint16_t envelope_row;      // the step row of this sample: (odd * 16 + shift) * 4 + low

    int32_t pending_word;       // the output word still waiting for slots 12..14

    // Values shared by all slots of the current sample.
    uint8_t cycle_key_pulse;    // CSM: every slot keyed for this one cycle
    uint8_t cycle_tremolo;      // tremolo value this sample, 0..105

    // Derived: slots whose cache is stale, slots with tremolo on, and the idle
    // rates of all slots (bit r when some slot's idle rate is r; the busy rate
    // while a key pulse or test bit 0 or 2 sends every slot the general way).
    uint32_t dirty_slots;
    uint32_t tremolo_slots;
    uint64_t idle_rates;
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
