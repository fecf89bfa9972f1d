// The YM3812 sample cycle: 18 operator slots in fixed order, as modulator and
// carrier pairs of the nine channels, then the timers, tremolo, LFO and
// envelope counters at the end of the cycle, and the output through the DAC.
// Bus writes land between slot 11 and slot 12, so a sample here starts at
// slot 12.
#include <bit>

#include "chip/cycle_context.h"
#include "chip/envelope.h"
#include "chip/opl2.h"
#include "chip/opl2_tables.h"
#include "chip/phase.h"
#include "chip/register_decode.h"
#include "chip/slot_cache.h"
#include "chip/timers.h"

namespace opl2_detail {

namespace {

using namespace opl2_tables;

// A slot's output this sample, from the wave position (phase plus modulation)
// and its envelope output: 13 bits, the negative half as one's complement.
[[gnu::always_inline]] inline int32_t operator_output(const opl2_operator& op, uint32_t position, const int16_t* envelope)
{
    return envelope[op.cache.wave_row[position & wave_position_mask]];
}

// A slot's turn in the cycle, after its output values (envelope_output,
// wave_position, envelope_mutes) have been read: the envelope generator steps,
// then the phase generator, restarted by a key-on.
template <uint8_t slot, slot_pass pass>
[[gnu::always_inline]] inline void step_slot(opl2_chip& chip, const cycle_context& cx)
{
    opl2_operator& op = chip.slots[slot];
    const bool restart = envelope_due<pass>(op, cx) && step_envelope<pass>(chip, slot, cx);
    advance_phase<pass>(op, restart, cx);
}

// What a modulator's feedback adds to its wave position: its last two outputs.
[[gnu::always_inline]] inline uint32_t modulator_feedback(const opl2_operator& op)
{
    return static_cast<uint32_t>(op.output_sum >> op.cache.feedback_shift) & op.cache.feedback_mask;
}

// A modulator's output at a wave position with its feedback added; it keeps
// the output for the next two samples' feedback.
[[gnu::always_inline]] inline int32_t modulator_output(opl2_operator& op, uint32_t position, const int16_t* envelope)
{
    const int32_t value = operator_output(op, position, envelope);
    op.output_sum = op.output_last + value;
    op.output_last = static_cast<int16_t>(value);
    return value;
}

// Channels 3..5 (slots 6..11) keep what they put into the word, for a 0xBD
// write that still reaches them (write_rhythm).
template <uint8_t channel, uint8_t slot, slot_pass pass>
[[gnu::always_inline]] inline void keep_depth_output(opl2_chip& chip, const cycle_context& cx, const int16_t* envelope,
                                                     uint32_t position, bool heard)
{
    if constexpr (channel >= 3 && channel < 6) {
        opl2_operator& op = chip.slots[slot];
        const bool bypassed = pass == pass_tested && !cx.output_mask;
        const bool tremolo = (chip.tremolo_slots >> slot) & 1;
        op.depth_envelope = (heard && tremolo && !bypassed) ? envelope : nullptr;
        op.depth_position = static_cast<uint16_t>(position);
    }
}

// What a channel adds to the mix, from its modulator and from its carrier.
struct channel_mix {
    int32_t modulator;
    int32_t carrier;
};

// A two-operator channel: modulator with feedback into the carrier (CNT 0), or
// both heard (CNT 1).
template <uint8_t channel, slot_pass pass>
[[gnu::always_inline]] inline channel_mix run_channel(opl2_chip& chip, const cycle_context& cx)
{
    constexpr uint8_t modulator_slot = modulator_of_channel(channel);
    constexpr uint8_t carrier_slot = modulator_slot + 3;
    channel_mix mix{0, 0};

    opl2_operator& modulator = chip.slots[modulator_slot];
    const int16_t* envelope = envelope_output<pass>(modulator, cx);
    uint32_t position = wave_position(modulator);
    bool muted = envelope_mutes<pass>(modulator, cx);
    step_slot<modulator_slot, pass>(chip, cx);
    const uint32_t feedback = modulator_feedback(modulator);
    const int32_t modulator_value = modulator_output(modulator, position + feedback, envelope);
    if (modulator.cache.additive && !muted)
        mix.modulator = modulator_value;
    keep_depth_output<channel, modulator_slot, pass>(chip, cx, envelope, position + feedback,
                                                     modulator.cache.additive && !muted);

    opl2_operator& carrier = chip.slots[carrier_slot];
    envelope = envelope_output<pass>(carrier, cx);
    position = wave_position(carrier);
    muted = envelope_mutes<pass>(carrier, cx);
    step_slot<carrier_slot, pass>(chip, cx);
    const uint32_t modulation = static_cast<uint32_t>(modulator_value) & carrier.cache.modulation_mask;
    if (!muted)
        mix.carrier = operator_output(carrier, position + modulation, envelope);
    keep_depth_output<channel, carrier_slot, pass>(chip, cx, envelope, position + modulation, !muted);
    return mix;
}

// The hi-hat and top cymbal ring modulation: bits 2, 3 and 7 of the hi-hat
// oscillator's wave position with bits 3 and 5 of the cymbal's.
[[gnu::always_inline]] inline uint32_t ring_modulation(uint32_t hihat, uint32_t cymbal)
{
    const auto bit = [](uint32_t position, int n) { return (position >> n) & 1; };
    return (bit(hihat, 2) ^ bit(hihat, 7)) | (bit(hihat, 3) ^ bit(cymbal, 5)) | (bit(cymbal, 3) ^ bit(cymbal, 5));
}

// Channels 6..8 in rhythm mode: bass drum (both operators of channel 6, only
// the carrier heard), hi-hat and tom-tom (the modulators of 7 and 8), snare and
// top cymbal (the carriers of 7 and 8), each heard at double weight. The
// hi-hat, snare and cymbal play phases made from the hi-hat and cymbal
// oscillators' bits and the noise instead of their own.
template <slot_pass pass>
channel_mix run_drums(opl2_chip& chip, const cycle_context& cx)
{
    constexpr uint32_t hihat_low_phase = 0x34, hihat_high_phase = 0xD0, cymbal_phase = 0x100;
    constexpr uint32_t negative_half = 512, quarter = 256;
    const opl2_free_running& running = chip.running;
    int32_t modulator_mix = 0, carrier_mix = 0;

    // Bass drum: an ordinary FM pair on channel 6, its modulator not heard.
    opl2_operator& bass1 = chip.slots[slot_bass_drum_1];
    const int16_t* envelope = envelope_output<pass>(bass1, cx);
    uint32_t position = wave_position(bass1);
    step_slot<slot_bass_drum_1, pass>(chip, cx);
    const int32_t bass1_value = modulator_output(bass1, position + modulator_feedback(bass1), envelope);

    // Hi-hat: ring modulation of its own oscillator with the cymbal's (as the
    // cymbal played it last sample), switched between two phases by noise.
    opl2_operator& hihat = chip.slots[slot_hihat];
    envelope = envelope_output<pass>(hihat, cx);
    const uint32_t hh = wave_position(hihat);
    bool muted = envelope_mutes<pass>(hihat, cx);
    step_slot<slot_hihat, pass>(chip, cx);
    const uint32_t hihat_ring = ring_modulation(hh, running.cymbal_phase);
    if (!muted) {
        const uint32_t phase = hihat_ring * negative_half +
                               ((hihat_ring ^ running.hihat_noise) ? hihat_high_phase : hihat_low_phase);
        modulator_mix += 2 * operator_output(hihat, phase, envelope);
    }

    // Tom-tom: its own oscillator, no feedback.
    opl2_operator& tom = chip.slots[slot_tom];
    envelope = envelope_output<pass>(tom, cx);
    position = wave_position(tom);
    muted = envelope_mutes<pass>(tom, cx);
    step_slot<slot_tom, pass>(chip, cx);
    if (!muted)
        modulator_mix += 2 * operator_output(tom, position, envelope);

    opl2_operator& bass2 = chip.slots[slot_bass_drum_2];
    envelope = envelope_output<pass>(bass2, cx);
    position = wave_position(bass2);
    muted = envelope_mutes<pass>(bass2, cx);
    step_slot<slot_bass_drum_2, pass>(chip, cx);
    if (!muted) {
        const uint32_t modulation = static_cast<uint32_t>(bass1_value) & bass2.cache.modulation_mask;
        carrier_mix += 2 * operator_output(bass2, position + modulation, envelope);
    }

    // Snare: the hi-hat oscillator's bit 8, flipped by noise.
    const uint32_t hh8 = (hh >> 8) & 1;
    opl2_operator& snare = chip.slots[slot_snare];
    envelope = envelope_output<pass>(snare, cx);
    muted = envelope_mutes<pass>(snare, cx);
    step_slot<slot_snare, pass>(chip, cx);
    if (!muted) {
        const uint32_t phase = hh8 * negative_half + (hh8 ^ running.snare_noise) * quarter;
        carrier_mix += 2 * operator_output(snare, phase, envelope);
    }

    // Top cymbal: a full-amplitude square from the ring-modulation bits.
    opl2_operator& cymbal = chip.slots[slot_cymbal];
    envelope = envelope_output<pass>(cymbal, cx);
    const uint32_t tc = wave_position(cymbal);
    muted = envelope_mutes<pass>(cymbal, cx);
    step_slot<slot_cymbal, pass>(chip, cx);
    chip.running.cymbal_phase = static_cast<uint16_t>(tc);
    const uint32_t cymbal_ring = ring_modulation(hh, tc);
    if (!muted)
        carrier_mix += 2 * operator_output(cymbal, cymbal_ring * negative_half + cymbal_phase, envelope);
    return {modulator_mix, carrier_mix};
}

// Slots 12..17: channels 6..8 of the cycle in progress.
template <slot_pass pass>
channel_mix run_channels_6_to_8(opl2_chip& chip, const cycle_context& cx)
{
    if (rhythm_on(chip)) {
        catch_up_noise(chip);
        return run_drums<pass>(chip, cx);
    }
    const channel_mix six = run_channel<6, pass>(chip, cx);
    const channel_mix seven = run_channel<7, pass>(chip, cx);
    const channel_mix eight = run_channel<8, pass>(chip, cx);
    return {six.modulator + seven.modulator + eight.modulator, six.carrier + seven.carrier + eight.carrier};
}

template <uint8_t channel, slot_pass pass>
[[gnu::always_inline]] inline int32_t channel_sum(opl2_chip& chip, const cycle_context& cx)
{
    const channel_mix mix = run_channel<channel, pass>(chip, cx);
    return mix.modulator + mix.carrier;
}

// Slots 0..11: channels 0..5 of the cycle just begun.
template <slot_pass pass>
int32_t run_channels_0_to_5(opl2_chip& chip, const cycle_context& cx)
{
    return channel_sum<0, pass>(chip, cx) + channel_sum<1, pass>(chip, cx) + channel_sum<2, pass>(chip, cx) +
           channel_sum<3, pass>(chip, cx) + channel_sum<4, pass>(chip, cx) + channel_sum<5, pass>(chip, cx);
}

cycle_context make_context(const opl2_chip& chip)
{
    cycle_context cx;
    cx.key_pulse = chip.cycle_key_pulse;
    cx.output_mask = (chip.test & test_envelope_bypass) ? 0 : ~0u;
    cx.phase_keep_mask = (chip.test & test_phase_hold) ? 0 : ~0u;
    cx.steps = envelope_steps_now(chip);
    return cx;
}

// Brings the slot caches up to date, then picks how much of the slot logic
// this half cycle needs.
slot_pass choose_pass(opl2_chip& chip)
{
    if (chip.dirty_slots)
        refresh_slots(chip);
    if (!(step_masks[chip.envelope_row] & chip.idle_rates)) [[likely]]
        return pass_idle;
    if (chip.cycle_key_pulse || (chip.test & (test_envelope_bypass | test_phase_hold)))
        return pass_tested;
    return pass_plain;
}

channel_mix run_upper_half(opl2_chip& chip)
{
    switch (choose_pass(chip)) {
    [[likely]] case pass_idle: return run_channels_6_to_8<pass_idle>(chip, cycle_context{});  // idle slots read no context
    case pass_plain: return run_channels_6_to_8<pass_plain>(chip, make_context(chip));
    default: return run_channels_6_to_8<pass_tested>(chip, make_context(chip));
    }
}

int32_t run_lower_half(opl2_chip& chip)
{
    switch (choose_pass(chip)) {
    [[likely]] case pass_idle: return run_channels_0_to_5<pass_idle>(chip, cycle_context{});  // idle slots read no context
    case pass_plain: return run_channels_0_to_5<pass_plain>(chip, make_context(chip));
    default: return run_channels_0_to_5<pass_tested>(chip, make_context(chip));
    }
}

// Bits the DAC drops below the top ten significant ones, by magnitude >> 9:
// the bit width beyond nine.
constexpr std::array<uint8_t, 64> dac_dropped_bits = [] {
    std::array<uint8_t, 64> table{};
    for (uint32_t high = 0; high < 64; ++high)
        table[high] = static_cast<uint8_t>(std::bit_width(high));
    return table;
}();

// The DAC takes a 10-bit mantissa and 3-bit exponent: the sum, clipped to 16
// bits, keeps its top ten significant bits, the rest are cleared (rounding
// toward minus infinity).
int16_t dac_output(int32_t sum)
{
    if (sum > INT16_MAX)
        sum = INT16_MAX;
    if (sum < INT16_MIN)
        sum = INT16_MIN;
    const uint32_t magnitude = static_cast<uint32_t>(sum ^ (sum >> 31));  // ~sum when negative
    const int dropped = dac_dropped_bits[magnitude >> 9];
    return static_cast<int16_t>((sum >> dropped) * (1 << dropped));
}

// End of a sample: timers, the LFO with its tremolo schedule, the envelope counter.
void end_sample(opl2_chip& chip)
{
    if (timers_counting(chip))
        count_timers(chip);
    schedule_tremolo(chip);
    advance_lfo(chip);
    advance_envelope_counter(chip);
}

// Start of a sample: timer reloads and the CSM pulse, the tremolo value, the noise.
void begin_sample(opl2_chip& chip)
{
    if (chip.timer_work | chip.cycle_key_pulse)
        begin_timers(chip);
    step_tremolo(chip);
    step_noise(chip);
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
    if (chip.running.at_cycle_start) {
        // Power-on starts the sequencer at slot 0: the first sample has no slots 12..17.
        chip.running.at_cycle_start = 0;
    } else {
        upper = run_upper_half(chip);
        end_sample(chip);
    }
    const int32_t word = chip.pending_word + upper.modulator;
    begin_sample(chip);
    chip.pending_word = upper.carrier + run_lower_half(chip);
    if (chip.pending_slots)
        land_pending_writes(chip);
    return dac_output(word);
}

}  // namespace

}  // namespace opl2_detail

void opl2_generate(opl2_chip& chip, int16_t* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int16_t sample = opl2_detail::generate_sample(chip);
        if (out)
            out[i] = sample;
    }
}
