/*
 * Adjusts an instrument, or a whole instrument set, in place to what a target file format can
 * store. capacity_of gives each format's limits. fit_instrument either refuses the instrument (a
 * 4-operator sound for a 2-operator format, or an unfolded OPL3 waveform for an OPL2-only format)
 * or resets each field the format cannot hold and records a line in outcome.lost. fit_set does the
 * same for bank-wide settings, bank lists and program places, and returns its lost lines.
 */
#include "formats/fit.h"

#include "formats/bank_timbre.h"

#include "bank/bank.h"

namespace {
struct capacity {
    bool four_operator;
    bool double_voice;
    bool opl3_registers;    // connection and waveform bytes kept whole
    int note_offset_bits;   // 0 none, 8 signed byte, 16 signed word
    bool velocity_offset;
    int lowest_fixed_note;  // -1: no fixed note
    int highest_fixed_note;
    bool drum;
    bool delays;
    bool delayed_vibrato;
    bool percussion;
};

// Rows follow capacity's field order; op2, for example, keeps double voices, 16-bit note offsets
// and fixed notes 0 to 255, but no drum, delays or velocity offset.
capacity capacity_of(file_format format)
{
    switch (format) {
    case file_format::ins:
    case file_format::bnk: return {false, false, false, 0, false, -1, -1, false, false, false, false};
    case file_format::sbi: return {true, false, true, 8, false, 1, 255, true, false, false, false};
    case file_format::ibk: return {false, false, true, 8, false, 1, 255, true, false, false, false};
    case file_format::op2: return {false, true, true, 16, false, 0, 255, false, false, true, true};
    case file_format::wopl: return {true, true, true, 16, true, 1, 255, true, true, false, true};
    case file_format::opli: return {true, true, true, 16, true, 1, 255, true, false, false, true};
    }
    return {};
}

constexpr uint8_t opl2_waveform_bits = 0x03;
constexpr uint8_t opl3_waveform_bit = 0x04;
// The connection bit and the feedback bits; anything above them is an output bit that the OPL2
// lacks.
constexpr uint8_t opl2_connection_bits = 0x0F;

const char* drum_name(rhythm_drum drum)
{
    switch (drum) {
    case rhythm_drum::bass_drum: return "bass drum";
    case rhythm_drum::snare_drum: return "snare drum";
    case rhythm_drum::tom_tom: return "tom-tom";
    case rhythm_drum::cymbal: return "cymbal";
    case rhythm_drum::hi_hat: return "hi-hat";
    case rhythm_drum::none: break;
    }
    return "none";
}

// Waveforms and output bits for a target played on the OPL2. false when refused.
bool fit_to_opl2(instrument& sound, const fit_options& options, fit_outcome& outcome)
{
    // Only the first voice is fitted; the formats that reach this point, ins and bnk, hold no
    // double voices, so fit_instrument has already made the layout single.
    fm_voice& voice = sound.voices[0];
    struct named_operator {
        fm_operator& op;
        const char* which;
    } operators[] = {{voice.modulator, "modulator"}, {voice.carrier, "carrier"}};
    for (auto& [op, which] : operators) {
        // Bit 2 marks OPL3 waveforms 4 to 7: waveform 6 folds to 6 & 3 = 2, or refuses the
        // instrument when fold_waveforms is off.
        if (op.wave & opl3_waveform_bit) {
            const uint8_t folded = op.wave & opl2_waveform_bits;
            if (!options.fold_waveforms) {
                outcome.refused = true;
                outcome.reason = std::string("OPL3 waveform ") + std::to_string(op.wave & 0x07) + " on the " + which +
                                 " (the OPL2 has waveforms 0-3; --fold-waveforms plays it as " +
                                 std::to_string(folded) + ", which sounds different)";
                return false;
            }
            outcome.lost.push_back(std::string("OPL3 waveform ") + std::to_string(op.wave & 0x07) + " of the " +
                                   which + " folded to " + std::to_string(folded));
        } else if (op.wave & ~opl2_waveform_bits) {
            outcome.lost.push_back(std::string("unused bits of the ") + which + "'s waveform byte");
        }
        op.wave &= opl2_waveform_bits;
    }
    if (voice.connection & ~opl2_connection_bits) {
        outcome.lost.push_back("OPL3 output bits (panning) of the connection byte");
        voice.connection &= opl2_connection_bits;
    }
    return true;
}

// Places say nothing more than the order does when the instruments fill the
// melodic programs from the first one on, in name order: written back to a bank
// of programs, they take the same places again.
bool places_follow_from_order(const std::vector<instrument>& instruments)
{
    // Unplaced instruments are skipped, but each placed one is compared by name with the
    // instrument just before it, placed or not; names must rise strictly. An empty list passes.
    for (size_t i = 0; i < instruments.size(); ++i) {
        const instrument& sound = instruments[i];
        if (!sound.placed)
            continue;
        // Instrument i must sit at bank i / wopl_programs and program i % wopl_programs, so its
        // position alone rebuilds its place.
        if (sound.percussion || sound.bank != i / wopl_programs || sound.program != i % wopl_programs)
            return false;
        if (i > 0 && bank_compare_names(instruments[i - 1].name.c_str(), sound.name.c_str()) >= 0)
            return false;
    }
    return true;
}
}

size_t name_capacity(file_format format, const instrument& sound)
{
    switch (format) {
    case file_format::ins:
    case file_format::bnk: return 8;
    case file_format::sbi:
        return sound.layout == voice_layout::four_operator ? sbi_four_op_name_capacity : sbi_name_capacity;
    case file_format::ibk: return ibk_name_capacity;
    case file_format::op2: return op2_name_capacity;
    case file_format::wopl:
    case file_format::opli: return wopl_name_capacity;
    }
    return 0;
}

fit_outcome fit_instrument(instrument& sound, file_format format, const fit_options& options)
{
    fit_outcome outcome;
    const capacity can = capacity_of(format);
    const char* format_name = describe(format).extension + 1;

    // This refusal returns before anything has been changed.
    if (sound.layout == voice_layout::four_operator && !can.four_operator) {
        outcome.refused = true;
        outcome.reason = std::string("4-operator instrument (an OPL3 sound; ") + format_name +
                         " holds 2-operator voices)";
        return outcome;
    }
    if (sound.layout == voice_layout::double_voice && !can.double_voice) {
        outcome.lost.push_back("second voice of a double-voice instrument (the first voice is kept)");
        sound.layout = voice_layout::single;
    }
    // Formats that do not keep OPL3 register bytes whole (ins, bnk) go through fit_to_opl2, and
    // its refusal ends the fitting here.
    if (!can.opl3_registers && !fit_to_opl2(sound, options, outcome))
        return outcome;

    // Our bank entries carry bytes the chip never sees; other formats hold only what it does.
    if (sound.has_timbre_entry && can.opl3_registers) {
        uint8_t rebuilt[timbre_entry_bytes];
        // The round trip yields the entry that the registers alone describe; any byte that differs
        // from the stored entry is one the target cannot hold.
        timbre_entry_from_voice(voice_from_timbre_entry(sound.timbre_entry.data()), rebuilt);
        if (!std::equal(rebuilt, rebuilt + timbre_entry_bytes, sound.timbre_entry.begin()))
            outcome.lost.push_back("timbre bytes the chip never sees (prefix bytes, the carrier's feedback and "
                                   "connection copies, or bits beyond a parameter's field)");
        sound.has_timbre_entry = false;
    }

    // A 4-operator SBI has no extension bytes, so its note offset, fixed note and drum are dropped
    // below.
    const bool extension_bytes = !(format == file_format::sbi && sound.layout == voice_layout::four_operator);
    const int offset_bits = extension_bytes ? can.note_offset_bits : 0;
    const int voice_count = sound.layout == voice_layout::double_voice ? 2 : 1;
    for (int v = 0; v < voice_count; ++v) {
        int16_t& offset = sound.voices[v].note_offset;
        // A 16-bit field holds any offset, an 8-bit field holds -128 to 127, and no field holds
        // only 0; an offset of 200 written to sbi is recorded as lost and reset to 0.
        const bool fits = offset_bits == 16 || (offset_bits == 8 && offset >= -128 && offset <= 127) || offset == 0;
        if (!fits) {
            outcome.lost.push_back(std::string(v ? "second voice's " : "") + "note offset " + std::to_string(offset));
            offset = 0;
        }
    }
    if (sound.velocity_offset != 0 && !can.velocity_offset) {
        outcome.lost.push_back("velocity offset " + std::to_string(sound.velocity_offset));
        sound.velocity_offset = 0;
    }
    // ins and bnk have the range -1 to -1, so any fixed note of 0 or more is dropped there; sbi's
    // range of 1 to 255 drops fixed note 0.
    if (sound.has_fixed_note && (!extension_bytes || sound.fixed_note < can.lowest_fixed_note ||
                                 sound.fixed_note > can.highest_fixed_note)) {
        outcome.lost.push_back("fixed note " + std::to_string(sound.fixed_note));
        sound.has_fixed_note = false;
        sound.fixed_note = 0;
    }
    if (sound.drum != rhythm_drum::none && (!can.drum || !extension_bytes)) {
        outcome.lost.push_back(std::string("rhythm-mode drum (") + drum_name(sound.drum) + ")");
        sound.drum = rhythm_drum::none;
    }
    if ((sound.key_on_delay_ms || sound.key_off_delay_ms) && !can.delays) {
        outcome.lost.push_back("key-on/key-off delays (" + std::to_string(sound.key_on_delay_ms) + "/" +
                               std::to_string(sound.key_off_delay_ms) + " ms)");
        sound.key_on_delay_ms = sound.key_off_delay_ms = 0;
    }
    if (sound.delayed_vibrato && !can.delayed_vibrato) {
        outcome.lost.push_back("delayed-vibrato flag");
        sound.delayed_vibrato = false;
    }
    if (sound.percussion && !can.percussion) {
        outcome.lost.push_back("percussion (drum-note) instrument kind");
        sound.percussion = false;
        sound.placed = false;  // a drum note is no program number
    }
    const size_t room = name_capacity(format, sound);
    if (sound.name.size() > room) {
        sound.name.resize(room);
        outcome.lost.push_back("its full name (cut to '" + sound.name + "')");
    }
    return outcome;
}

std::vector<std::string> fit_set(instrument_set& set, file_format format)
{
    std::vector<std::string> lost;
    // wopl holds every bank-wide setting, so the set comes back unchanged with no losses.
    if (format == file_format::wopl)
        return lost;
    if (set.deep_tremolo || set.deep_vibrato) {
        lost.push_back("deep tremolo/vibrato setting of the bank");
        set.deep_tremolo = set.deep_vibrato = false;
    }
    if (set.volume_model != 0) {
        lost.push_back("volume model " + std::to_string(set.volume_model) + " of the bank");
        set.volume_model = 0;
    }
    // Banks without names, numbered by their position, say nothing the order does not.
    bool banks_say_more = false;
    // Each bank is compared with the plain numbered bank for its position. Any difference gives a
    // single loss line, and both lists are emptied either way.
    for (const auto* banks : {&set.melodic_banks, &set.percussion_banks})
        for (size_t b = 0; b < banks->size(); ++b)
            banks_say_more |= !((*banks)[b] == numbered_bank(b));
    if (banks_say_more)
        lost.push_back("bank names and MIDI bank numbers");
    set.melodic_banks.clear();
    set.percussion_banks.clear();
    // ibk and op2 store instruments by position and keep their places. Other formats clear every
    // placed flag, and add a loss line only when the order could not rebuild the places.
    const bool positional = format == file_format::ibk || format == file_format::op2;
    if (!positional && !places_follow_from_order(set.instruments))
        lost.push_back("program numbers (places in the bank)");
    if (!positional)
        for (instrument& sound : set.instruments)
            sound.placed = false;
    return lost;
}
