// What each target format keeps of an instrument, refuses, or drops with a
// note: one row per lossy case.
#include <gtest/gtest.h>

#include <functional>

#include "formats/bank_timbre.h"
#include "formats/fit.h"
#include "tests/formats/format_fixtures.h"

namespace {
using namespace format_test;

// Three outcomes of fitting one instrument to a target. The loop below derives the actual one from
// the outcome's refused flag and lost list.
enum class verdict { whole, lost, refused };

// One row of the table: a change applied to the plain piano, the target format, whether OPL3
// waveforms may be folded, the expected verdict, and a phrase the report must contain.
struct fit_case {
    const char* label;
    std::function<void(instrument&)> make;
    file_format target;
    bool fold;
    verdict expected;
    // An empty phrase always matches, because find of an empty string returns 0. The whole rows
    // rely on that.
    const char* says;  // in the reason or in the lost list
};

// The unchanged baseline: an instrument named Piano whose first voice is the shared test voice.
// Each row differs from it only by what its lambda changes.
instrument plain_piano()
{
    instrument sound;
    sound.name = "Piano";
    sound.voices[0] = test_piano_voice();
    return sound;
}

TEST(FitInstrument, EachTargetKeepsRefusesOrNamesWhatItDrops)
{
    // Each lambda changes one thing on the baseline, so a row's verdict can be traced to that
    // change alone; four_op_drum and fixed set two fields because their case needs both.
    auto four_op = [](instrument& s) { s.layout = voice_layout::four_operator; };
    auto double_voice = [](instrument& s) { s.layout = voice_layout::double_voice; };
    auto opl3_wave = [](instrument& s) { s.voices[0].carrier.wave = 5; };
    auto panned = [](instrument& s) { s.voices[0].connection = 0x36; };
    auto offset = [](instrument& s) { s.voices[0].note_offset = -12; };
    // A note offset of 300 is lost in SBI but kept whole in OP2.
    auto wide_offset = [](instrument& s) { s.voices[0].note_offset = 300; };
    auto fixed = [](instrument& s) { s.has_fixed_note = true; s.fixed_note = 36; };
    // The fixed note is flagged present with value 0. SBI reports it lost because 0 there means
    // none, while OP2 keeps it.
    auto fixed_zero = [](instrument& s) { s.has_fixed_note = true; s.fixed_note = 0; };
    auto drum = [](instrument& s) { s.drum = rhythm_drum::snare_drum; };
    auto four_op_drum = [](instrument& s) { s.layout = voice_layout::four_operator; s.drum = rhythm_drum::cymbal; };
    auto delays = [](instrument& s) { s.key_on_delay_ms = 40; };
    auto velocity = [](instrument& s) { s.velocity_offset = -3; };
    auto percussion = [](instrument& s) { s.percussion = true; };
    auto long_name = [](instrument& s) { s.name = "Grand Piano 2"; };
    auto vibrato_flag = [](instrument& s) { s.delayed_vibrato = true; };
    // Builds the timbre entry from the voice, then alters one byte the registers never use. The
    // entry then differs from what the registers rebuild: SBI reports it lost, while BNK keeps it
    // whole.
    auto unused_entry_bytes = [](instrument& s) {
        timbre_entry_from_voice(s.voices[0], s.timbre_entry.data());
        s.timbre_entry[2 + 13 + 2] = 7;  // the carrier's feedback copy, which never reaches the chip
        s.has_timbre_entry = true;
    };
    // An unaltered entry: rebuilding from the registers gives the same bytes, so WOPL reports
    // nothing lost.
    auto matching_entry = [](instrument& s) {
        timbre_entry_from_voice(s.voices[0], s.timbre_entry.data());
        s.has_timbre_entry = true;
    };

    // The same change is tried against several targets to show where each format's limit lies. For
    // example, OPL3 waveform 5 is refused by BNK, is lost as folded to 1 when folding is allowed,
    // and is kept whole by SBI.
    const fit_case cases[] = {
        {"4-op to BNK", four_op, file_format::bnk, false, verdict::refused, "4-operator"},
        {"4-op to IBK", four_op, file_format::ibk, false, verdict::refused, "4-operator"},
        {"4-op to OP2", four_op, file_format::op2, false, verdict::refused, "4-operator"},
        {"4-op to SBI (4OP file)", four_op, file_format::sbi, false, verdict::whole, ""},
        {"4-op to WOPL", four_op, file_format::wopl, false, verdict::whole, ""},
        {"4-op drum to SBI: a 4OP file has no extension bytes", four_op_drum, file_format::sbi, false, verdict::lost,
         "rhythm-mode drum (cymbal)"},
        {"double voice to SBI", double_voice, file_format::sbi, false, verdict::lost, "second voice"},
        {"double voice to INS", double_voice, file_format::ins, false, verdict::lost, "second voice"},
        {"double voice to OP2", double_voice, file_format::op2, false, verdict::whole, ""},
        {"OPL3 waveform to BNK", opl3_wave, file_format::bnk, false, verdict::refused, "OPL3 waveform 5 on the carrier"},
        {"OPL3 waveform to BNK, folded", opl3_wave, file_format::bnk, true, verdict::lost, "folded to 1"},
        {"OPL3 waveform to SBI", opl3_wave, file_format::sbi, false, verdict::whole, ""},
        {"panning to BNK", panned, file_format::bnk, false, verdict::lost, "panning"},
        {"panning to IBK", panned, file_format::ibk, false, verdict::whole, ""},
        {"note offset to BNK", offset, file_format::bnk, false, verdict::lost, "note offset -12"},
        {"note offset to IBK", offset, file_format::ibk, false, verdict::whole, ""},
        {"note offset 300 to SBI", wide_offset, file_format::sbi, false, verdict::lost, "note offset 300"},
        {"note offset 300 to OP2", wide_offset, file_format::op2, false, verdict::whole, ""},
        {"fixed note to SBI", fixed, file_format::sbi, false, verdict::whole, ""},
        {"fixed note to BNK", fixed, file_format::bnk, false, verdict::lost, "fixed note 36"},
        {"fixed note 0 to SBI (0 means none there)", fixed_zero, file_format::sbi, false, verdict::lost, "fixed note 0"},
        {"fixed note 0 to OP2", fixed_zero, file_format::op2, false, verdict::whole, ""},
        {"drum to OP2", drum, file_format::op2, false, verdict::lost, "snare drum"},
        {"drum to IBK", drum, file_format::ibk, false, verdict::whole, ""},
        {"delays to OPLI", delays, file_format::opli, false, verdict::lost, "delays"},
        {"delays to WOPL", delays, file_format::wopl, false, verdict::whole, ""},
        {"velocity offset to OP2", velocity, file_format::op2, false, verdict::lost, "velocity offset -3"},
        {"percussion to SBI", percussion, file_format::sbi, false, verdict::lost, "percussion"},
        {"percussion to OPLI", percussion, file_format::opli, false, verdict::whole, ""},
        {"long name to IBK", long_name, file_format::ibk, false, verdict::lost, "cut to 'Grand Pi'"},
        {"long name to SBI", long_name, file_format::sbi, false, verdict::whole, ""},
        {"delayed vibrato to WOPL", vibrato_flag, file_format::wopl, false, verdict::lost, "delayed-vibrato"},
        {"unused timbre bytes to SBI", unused_entry_bytes, file_format::sbi, false, verdict::lost, "never sees"},
        {"unused timbre bytes to BNK", unused_entry_bytes, file_format::bnk, false, verdict::whole, ""},
        {"timbre that the registers rebuild, to WOPL", matching_entry, file_format::wopl, false, verdict::whole, ""},
    };
    // Each row starts from a fresh piano, since fit_instrument alters the instrument it is given.
    for (const fit_case& c : cases) {
        SCOPED_TRACE(c.label);
        instrument sound = plain_piano();
        c.make(sound);
        fit_options options;
        // Folding is off except in the one row that asks for it, which turns a BNK refusal into a
        // loss.
        options.fold_waveforms = c.fold;
        const fit_outcome outcome = fit_instrument(sound, c.target, options);
        // Joins the reason and every lost line with '|'. The expected phrase may then sit in
        // either, and a failure message shows all of them.
        std::string said = outcome.reason;
        for (const std::string& line : outcome.lost)
            said += "|" + line;
        // Refused takes precedence over the lost list. Only an unrefused outcome with an empty
        // list counts as whole.
        const verdict got = outcome.refused ? verdict::refused : outcome.lost.empty() ? verdict::whole : verdict::lost;
        EXPECT_EQ(got, c.expected) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

// fit_instrument changes the instrument in place. For BNK with folding on, the double voice
// becomes single, connection 0x36 loses its 0x30 bits to give 0x06, modulator waveform 6 folds to
// 2, and note offset 5 is cleared.
TEST(FitInstrument, WhatIsDroppedIsGoneFromTheInstrument)
{
    instrument sound = plain_piano();
    sound.layout = voice_layout::double_voice;
    sound.voices[0].connection = 0x36;
    sound.voices[0].modulator.wave = 0x06;
    sound.voices[0].note_offset = 5;
    fit_options fold;
    fold.fold_waveforms = true;
    fit_instrument(sound, file_format::bnk, fold);
    EXPECT_EQ(sound.layout, voice_layout::single);
    EXPECT_EQ(sound.voices[0].connection, 0x06);
    EXPECT_EQ(sound.voices[0].modulator.wave, 0x02);
    EXPECT_EQ(sound.voices[0].note_offset, 0);
}

// Bank-level settings survive only in WOPL. The same set fitted to OP2 reports three losses in a
// fixed order: deep vibrato, volume model, bank names.
TEST(FitSet, BankSettingsOnlyWoplHolds)
{
    instrument_set set;
    set.deep_vibrato = true;
    set.volume_model = 2;
    set.melodic_banks.push_back({"GM", 0, 0});
    // A copy, so whatever the WOPL call does to its argument cannot change what the OP2 call sees.
    instrument_set for_wopl = set;
    EXPECT_TRUE(fit_set(for_wopl, file_format::wopl).empty());
    const std::vector<std::string> lost = fit_set(set, file_format::op2);
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_NE(lost[0].find("deep tremolo/vibrato"), std::string::npos);
    EXPECT_NE(lost[1].find("volume model 2"), std::string::npos);
    EXPECT_NE(lost[2].find("bank names"), std::string::npos);
}

// Programs 0 and 1 with names in ascending order fit BNK with nothing lost, and a gap (0 then 5)
// costs one note. With names in descending order but the same programs, BNK reports one note and
// IBK reports none.
TEST(FitSet, PlacesAreLostOnlyWhereTheOrderCannotGiveThemBack)
{
    // Builds a named instrument pinned to a program number.
    auto placed = [](const char* name, uint8_t program) {
        instrument sound;
        sound.name = name;
        sound.placed = true;
        sound.program = program;
        return sound;
    };
    instrument_set in_order;
    in_order.instruments = {placed("BASS", 0), placed("PIANO", 1)};
    EXPECT_TRUE(fit_set(in_order, file_format::bnk).empty());
    instrument_set gap;
    gap.instruments = {placed("BASS", 0), placed("PIANO", 5)};
    EXPECT_EQ(fit_set(gap, file_format::bnk).size(), 1u);
    instrument_set unsorted;
    unsorted.instruments = {placed("PIANO", 0), placed("BASS", 1)};
    EXPECT_EQ(fit_set(unsorted, file_format::bnk).size(), 1u);
    EXPECT_TRUE(fit_set(unsorted, file_format::ibk).empty());
}

// The timbre entry has two leading bytes, then thirteen modulator fields from index 2, thirteen
// carrier fields from index 15, and waveform bytes from index 28. voice_from_timbre_entry composes
// register bytes from these.
TEST(BankTimbre, RegistersAreThoseTheDriverComposes)
{
    // The driver's default modulator and carrier (ksl, mult, fb, att, sl, sus, dec, rel, out, trm, vib, rs, fm).
    uint8_t entry[timbre_entry_bytes] = {0, 0, 1, 1, 3, 15, 5, 0, 1, 3, 15, 0, 0, 0, 1,
                                         0, 1, 1, 15, 7, 0, 2, 4, 0, 0, 0, 1, 0, 0, 0};
    // The expected result is the shared test voice, except for the carrier attack.
    fm_voice defaults = test_piano_voice();
    defaults.carrier.attack_decay = 0xF2;  // the default carrier attacks at 15
    EXPECT_EQ(voice_from_timbre_entry(entry), defaults);
    // Values beyond their fields are cut as the driver cuts them.
    entry[2 + 1] = 0x13;   // multiple
    entry[2 + 3] = 0x1F;   // attack
    entry[2 + 0] = 5;      // ksl
    entry[2 + 2] = 9;      // feedback
    entry[28] = 5;         // waveform
    // Each check below looks only at the bits of the field it tests. Multiple 0x13 keeps its low
    // four bits as 0x03, attack 0x1F shows as 0x0F in the top nibble, ksl 5 shows as 1 in the top
    // two bits of level, and waveform 5 becomes 1.
    const fm_voice voice = voice_from_timbre_entry(entry);
    EXPECT_EQ(voice.modulator.characteristic & 0x0F, 0x03);
    EXPECT_EQ(voice.modulator.attack_decay >> 4, 0x0F);
    EXPECT_EQ(voice.modulator.level >> 6, 0x01);
    EXPECT_EQ(voice.connection, 0x12);
    EXPECT_EQ(voice.modulator.wave, 0x01);
}
}
