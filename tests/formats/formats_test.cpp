// The format readers and writers against fixtures built from the formats'
// layouts: every variant read, damage found at the right byte, and what is
// written read back the same.
#include <gtest/gtest.h>

#include "formats/formats.h"
#include "tests/formats/format_fixtures.h"

namespace {
using namespace format_test;

// Runs a reader over a byte image and returns whatever it filled in. On failure the test goes on
// with the partial set, and the message gives the error's byte offset and text.
instrument_set read_ok(bool (*reader)(const uint8_t*, size_t, instrument_set&, format_error&), const bytes& data)
{
    instrument_set set;
    format_error error;
    EXPECT_TRUE(reader(data.data(), data.size(), set, error)) << "byte " << error.offset << ": " << error.what;
    return set;
}

// A damaged file and the failure expected from it. offset is the byte where the reader must place
// the error, and says is a phrase its message must contain.
struct damage_case {
    const char* label;
    bool (*reader)(const uint8_t*, size_t, instrument_set&, format_error&);
    bytes data;
    size_t offset;
    const char* says;
};

// --- SBI -----------------------------------------------------------------

struct sbi_case {
    const char* label;
    bytes data;
    voice_layout layout;
    const char* name;
    rhythm_drum drum;
    int16_t note_offset;
    int fixed_note;  // -1: none
};

// Every row carries the same operator bytes, so rows differ only in magic, name, size and the
// three bytes after the connection byte.
TEST(SbiFile, ReadsEveryVariant)
{
    // The test piano record with three extension bytes after the connection byte, which the row
    // expects as snare, note offset -12 and fixed note 36.
    const bytes extended = hex("01 11 4F 00 F1 D2 53 74 00 00 06 07 F4 24 00 00");
    // Non-zero bytes in the extension positions that the 0x1D magic must make the reader ignore,
    // so the row expects no drum, no offset and no fixed note.
    const bytes plugin_record = hex("01 11 4F 00 F1 D2 53 74 00 00 06 20 20 20 00 00");
    // The record starts at 0x24 = 36. So the 51-byte row drops only the last byte, and the 47-byte
    // row ends right after the record's 11th byte, the connection byte.
    const sbi_case cases[] = {
        {"plain, 52 bytes", sbi_file("SBI\x1A", "Test Piano", test_piano_record()), voice_layout::single, "Test Piano",
         rhythm_drum::none, 0, -1},
        {"extension bytes: snare, -12, note 36", sbi_file("SBI\x1A", "Snare", extended), voice_layout::single, "Snare",
         rhythm_drum::snare_drum, -12, 36},
        {"2OP key", sbi_file("2OP\x1A", "Test Piano", test_piano_record()), voice_layout::single, "Test Piano",
         rhythm_drum::none, 0, -1},
        {"51 bytes", sbi_file("SBI\x1A", "Test Piano", test_piano_record(), 51), voice_layout::single, "Test Piano",
         rhythm_drum::none, 0, -1},
        {"47 bytes, through the connection byte", sbi_file("SBI\x1A", "Test Piano", test_piano_record(), 47),
         voice_layout::single, "Test Piano", rhythm_drum::none, 0, -1},
        {"plug-in magic 0x1D: extension bytes not trusted", sbi_file("SBI\x1D", "Test Piano", plugin_record),
         voice_layout::single, "Test Piano", rhythm_drum::none, 0, -1},
        {"name filling all 32 bytes", sbi_file("SBI\x1A", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", test_piano_record()),
         voice_layout::single, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", rhythm_drum::none, 0, -1},
    };
    for (const sbi_case& c : cases) {
        SCOPED_TRACE(c.label);
        const instrument_set set = read_ok(read_sbi, c.data);
        ASSERT_EQ(set.instruments.size(), 1u);
        const instrument& sound = set.instruments[0];
        EXPECT_EQ(sound.layout, c.layout);
        EXPECT_EQ(sound.name, c.name);
        // The connection is 0x06 in every row; only the note offset comes from the extension
        // bytes.
        EXPECT_EQ(sound.voices[0], (fm_voice{test_piano_voice().modulator, test_piano_voice().carrier, 0x06, c.note_offset}));
        EXPECT_EQ(sound.drum, c.drum);
        // -1 in a row means no fixed note, so only the flag is checked there.
        EXPECT_EQ(sound.has_fixed_note, c.fixed_note >= 0);
        if (c.fixed_note >= 0) {
            EXPECT_EQ(sound.fixed_note, c.fixed_note);
        }
    }
}

// A 4OP image has the first operator pair at 0x24 and the second pair's 11 bytes at 0x2F = 47,
// ending at byte 58 of a 60-byte file.
TEST(SbiFile, FourOperatorFileHoldsBothOperatorPairs)
{
    const bytes data = image(60, {{0, text("4OP\x1A")},
                                  {4, text("Organ 4op")},
                                  {0x24, hex("01 11 4F 00 F1 D2 53 74 00 00 06")},
                                  {0x2F, hex("21 31 10 05 E1 E2 13 14 01 02 07")}});
    const instrument_set set = read_ok(read_sbi, data);
    ASSERT_EQ(set.instruments.size(), 1u);
    const instrument& sound = set.instruments[0];
    EXPECT_EQ(sound.layout, voice_layout::four_operator);
    EXPECT_EQ(sound.name, "Organ 4op");
    EXPECT_EQ(sound.voices[0], test_piano_voice());
    EXPECT_EQ(sound.voices[1].modulator, (fm_operator{0x21, 0x10, 0xE1, 0x13, 0x01}));
    EXPECT_EQ(sound.voices[1].carrier, (fm_operator{0x31, 0x05, 0xE2, 0x14, 0x02}));
    EXPECT_EQ(sound.voices[1].connection, 0x07);
    // Writing back must reproduce the image exactly, including its zero bytes.
    EXPECT_EQ(write_sbi(sound), data);
}

// The second file sets extension bytes, and the third has every operator byte at 0xFF and an empty
// name. The writer must keep every byte the reader took.
TEST(SbiFile, WritesWhatItReads)
{
    const bytes files[] = {
        sbi_file("SBI\x1A", "Test Piano", test_piano_record()),
        sbi_file("SBI\x1A", "Snare", hex("01 11 4F 00 F1 D2 53 74 05 06 36 07 F4 24 00 00")),
        sbi_file("SBI\x1A", "", hex("FF FF FF FF FF FF FF FF 07 07 3F 0A 7F 7F 00 00")),
    };
    for (const bytes& data : files) {
        const instrument_set set = read_ok(read_sbi, data);
        ASSERT_EQ(set.instruments.size(), 1u);
        EXPECT_EQ(write_sbi(set.instruments[0]), data);
    }
}

// --- IBK -----------------------------------------------------------------

bytes ibk_worked_example()
{
    // The signature comes first, then 128 sixteen-byte records from 0x04 (the second at 0x14).
    // Nine-byte names follow from 0x804 = 4 + 128 * 16, ending at 0x804 + 128 * 9 = 3204.
    return image(ibk_size, {{0, text("IBK\x1A")},
                            {0x04, test_piano_record()},
                            {0x14, hex("00 00 0B 00 A8 D6 4C 4F 00 00 00 06 00 24 00 00")},
                            {0x804, hex("50 49 41 4E 4F 31 00 00 00 42 44 52 55 4D 31 00 00 00")}});
}

TEST(IbkBank, ReadsTheWorkedExample)
{
    const instrument_set set = read_ok(read_ibk, ibk_worked_example());
    ASSERT_EQ(set.instruments.size(), 2u);  // the 126 zero slots without names are unused
    const instrument& piano = set.instruments[0];
    EXPECT_EQ(piano.name, "PIANO1");
    EXPECT_EQ(piano.voices[0], test_piano_voice());
    // Each kept slot is marked placed at its slot index, here 0 and 1.
    EXPECT_TRUE(piano.placed);
    EXPECT_EQ(piano.program, 0);
    const instrument& drum = set.instruments[1];
    EXPECT_EQ(drum.name, "BDRUM1");
    EXPECT_EQ(drum.program, 1);
    EXPECT_EQ(drum.drum, rhythm_drum::bass_drum);
    EXPECT_TRUE(drum.has_fixed_note);
    EXPECT_EQ(drum.fixed_note, 36);
    EXPECT_EQ(drum.voices[0].modulator, (fm_operator{0x00, 0x0B, 0xA8, 0x4C, 0x00}));
    EXPECT_EQ(drum.voices[0].carrier, (fm_operator{0x00, 0x00, 0xD6, 0x4F, 0x00}));
}

TEST(IbkBank, WritesWhatItReads)
{
    const bytes data = ibk_worked_example();
    std::vector<placement_note> notes;
    // A bank that was read and written straight back must match byte for byte and produce no
    // placement notes.
    EXPECT_EQ(write_ibk(read_ok(read_ibk, data), notes), data);
    EXPECT_TRUE(notes.empty());
}

// Eleven letters run across the first two name fields, with one terminator after them. The first
// field holds nine letters and no terminator, and the reader must stop at the field's edge rather
// than run into the next name, XY.
TEST(IbkBank, NameOfNineLettersStopsAtItsField)
{
    bytes data = ibk_worked_example();
    bytes letters = text("ABCDEFGHIXY");
    letters.push_back(0);
    std::copy(letters.begin(), letters.end(), data.begin() + 0x804);
    const instrument_set set = read_ok(read_ibk, data);
    ASSERT_EQ(set.instruments.size(), 2u);
    EXPECT_EQ(set.instruments[0].name, "ABCDEFGHI");
    EXPECT_EQ(set.instruments[1].name, "XY");
}

// 130 unplaced instruments for 128 slots: the two left over, from index 128, are noted as skipped.
TEST(IbkBank, FullBankLeavesTheRestWithANote)
{
    instrument_set set;
    for (int i = 0; i < 130; ++i) {
        instrument sound;
        sound.name = "I" + std::to_string(i);
        sound.voices[0] = test_piano_voice();
        set.instruments.push_back(sound);
    }
    std::vector<placement_note> notes;
    write_ibk(set, notes);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].instrument_index, 128u);
    EXPECT_TRUE(notes[0].skipped);
}

// --- OP2 -----------------------------------------------------------------

bytes op2_worked_example()
{
    // An 8-byte signature, then 36-byte entries from 0x08 with entry 128 at 0x08 + 36 * 128 =
    // 0x1208. Then 32-byte names start at 0x18A4 = 0x08 + 36 * 175 and end at 0x18A4 + 32 * 175 =
    // 11908.
    return image(op2_size, {{0, text("#OPL_II#")},
                            {0x08, hex("04 00 82 00 30 F3 21 00 40 10 0A 31 F4 52 00 00 00 00 F4 FF "
                                       "31 F3 21 01 40 14 0B 32 F4 52 00 00 00 00 00 00")},
                            {0x1208, hex("01 00 80 24 00 F8 0F 00 00 0A 0E 00 F6 47 00 00")},
                            {0x18A4, text("Acoustic Grand Piano")},
                            {0x18A4 + 32 * 128, text("Acoustic Bass Drum")}});
}

TEST(Op2Bank, ReadsTheWorkedExample)
{
    // Only the two entries with data are kept.
    const instrument_set set = read_ok(read_op2, op2_worked_example());
    ASSERT_EQ(set.instruments.size(), 2u);
    const instrument& piano = set.instruments[0];
    EXPECT_EQ(piano.name, "Acoustic Grand Piano");
    EXPECT_EQ(piano.layout, voice_layout::double_voice);
    EXPECT_EQ(piano.second_voice_detune, 2);
    EXPECT_FALSE(piano.has_fixed_note);
    EXPECT_EQ(piano.voices[0].modulator, (fm_operator{0x30, 0x50, 0xF3, 0x21, 0x00}));
    EXPECT_EQ(piano.voices[0].carrier, (fm_operator{0x31, 0x00, 0xF4, 0x52, 0x00}));
    EXPECT_EQ(piano.voices[0].connection, 0x0A);
    EXPECT_EQ(piano.voices[0].note_offset, -12);
    EXPECT_EQ(piano.voices[1].connection, 0x0B);
    EXPECT_EQ(piano.voices[1].modulator.wave, 0x01);
    EXPECT_EQ(piano.voices[1].note_offset, 0);
    EXPECT_FALSE(piano.percussion);
    EXPECT_EQ(piano.program, 0);

    const instrument& drum = set.instruments[1];
    EXPECT_TRUE(drum.percussion);
    EXPECT_EQ(drum.program, 35);  // entry 128 is MIDI drum note 35
    EXPECT_TRUE(drum.has_fixed_note);
    EXPECT_EQ(drum.fixed_note, 36);
    EXPECT_EQ(drum.layout, voice_layout::single);
}

// Level takes the top two bits of the key scale byte and the low six of the level byte: 0x80 &
// 0xC0 = 0x80 and 0x7F & 0x3F = 0x3F join to 0xBF.
TEST(Op2Bank, LevelJoinsTheMaskedScaleAndLevelBytes)
{
    bytes data = op2_worked_example();
    // The entry begins with four header bytes, so the modulator's bytes start at 0x08 + 4. Key
    // scale and level are its fifth and sixth bytes.
    data[0x08 + 4 + 4] = 0x80;  // modulator key scale byte
    data[0x08 + 4 + 5] = 0x7F;  // modulator level byte
    EXPECT_EQ(read_ok(read_op2, data).instruments[0].voices[0].modulator.level, 0xBF);
}

TEST(Op2Bank, WritesWhatItReads)
{
    const bytes data = op2_worked_example();
    std::vector<placement_note> notes;
    EXPECT_EQ(write_op2(read_ok(read_op2, data), notes), data);
    EXPECT_TRUE(notes.empty());
}

// --- WOPL and OPLI -------------------------------------------------------

// The Test Piano entry of the worked examples, 62 bytes.
bytes test_piano_entry() { return image(62, {{0, text("Test Piano")}, {0x28, hex("06 00 11 00 D2 74 00 01 4F F1 53 00")}}); }

// Builds a WOPL image: a 19-byte header with the version at 0x0B and two-byte bank counts at 0x0D
// and 0x0F (the value in the second byte). From version 2, 34-byte bank names follow, then 128
// entries per bank at a stride of 62, or 66 from version 3.
bytes wopl_file(uint16_t version, uint16_t melodic, uint16_t percussion, uint8_t flags, const bytes& first_entry)
{
    const size_t banks = melodic + percussion;
    const size_t names = version >= 2 ? 34 * banks : 0;
    const size_t stride = version >= 3 ? 66 : 62;
    bytes data = image(19 + names + stride * 128 * banks,
                       {{0, text("WOPL3-BANK")},
                        {0x0B, {static_cast<uint8_t>(version), 0}},
                        {0x0D, {0, static_cast<uint8_t>(melodic), 0, static_cast<uint8_t>(percussion), flags, 0}}});
    // Names are filled only when there are two banks, at 0x13 = 19 and 0x35 = 19 + 34.
    if (version >= 2 && banks == 2) {
        std::copy_n(text("GM").begin(), 2, data.begin() + 0x13);
        std::copy_n(text("GM Drums").begin(), 8, data.begin() + 0x35);
    }
    // Only the first entry of the first bank is filled; all others stay zero.
    std::copy(first_entry.begin(), first_entry.end(), data.begin() + static_cast<long>(19 + names));
    return data;
}

TEST(WoplBank, ReadsTheWorkedExample)
{
    // Version 3 entries carry four more bytes, read big-endian: 0x04B0 = 1200 ms key-on and 0x0096
    // = 150 ms key-off.
    bytes entry = test_piano_entry();
    const bytes delays = hex("04 B0 00 96");
    entry.insert(entry.end(), delays.begin(), delays.end());
    const bytes data = wopl_file(3, 1, 1, 0x01, entry);
    // 19 header + 2 * 34 names + 2 * 128 * 66 entries = 16983. The first entry starts at 19 + 68 =
    // 0x57.
    ASSERT_EQ(data.size(), 16983u);
    ASSERT_EQ(data[0x57], 'T');

    const instrument_set set = read_ok(read_wopl, data);
    // Header flags 0x01 set deep tremolo only.
    EXPECT_TRUE(set.deep_tremolo);
    EXPECT_FALSE(set.deep_vibrato);
    ASSERT_EQ(set.melodic_banks.size(), 1u);
    EXPECT_EQ(set.melodic_banks[0].name, "GM");
    ASSERT_EQ(set.percussion_banks.size(), 1u);
    EXPECT_EQ(set.percussion_banks[0].name, "GM Drums");
    ASSERT_EQ(set.instruments.size(), 1u);
    const instrument& piano = set.instruments[0];
    EXPECT_EQ(piano.name, "Test Piano");
    EXPECT_EQ(piano.voices[0], test_piano_voice());
    EXPECT_EQ(piano.key_on_delay_ms, 1200);
    EXPECT_EQ(piano.key_off_delay_ms, 150);
    EXPECT_TRUE(piano.placed);
    EXPECT_FALSE(piano.percussion);
}

// Versions 1 and 2 use the 62-byte entry with no delays, so both delays read 0. In version 3, {01
// 00} reads as 256 and {00 02} as 2. Bank names exist only from version 2.
TEST(WoplBank, EntryStrideAndDelaysFollowTheVersion)
{
    for (uint16_t version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        bytes entry = test_piano_entry();
        if (version == 3)
            entry.insert(entry.end(), {0x01, 0x00, 0x00, 0x02});
        const instrument_set set = read_ok(read_wopl, wopl_file(version, 1, 1, 0, entry));
        ASSERT_EQ(set.instruments.size(), 1u);
        EXPECT_EQ(set.instruments[0].voices[0], test_piano_voice());
        EXPECT_EQ(set.instruments[0].key_on_delay_ms, version == 3 ? 256 : 0);
        EXPECT_EQ(set.instruments[0].key_off_delay_ms, version == 3 ? 2 : 0);
        EXPECT_EQ(set.melodic_banks[0].name, version >= 2 ? "GM" : "");
    }
}

// The entry's flag byte at 0x27 picks the layout and drum. 0x03 gives a double voice, 0x01 four
// operators, and 0x02 alone still one voice. 0x04 marks a blank entry the reader drops, and the
// higher bits pick the rhythm drum.
TEST(WoplBank, FlagsChooseTheVoiceLayout)
{
    struct flag_case {
        uint8_t flags;
        size_t instruments;
        voice_layout layout;
        rhythm_drum drum;
    } cases[] = {
        {0x00, 1, voice_layout::single, rhythm_drum::none},
        {0x03, 1, voice_layout::double_voice, rhythm_drum::none},
        {0x01, 1, voice_layout::four_operator, rhythm_drum::none},
        {0x02, 1, voice_layout::single, rhythm_drum::none},  // pseudo bit alone plays as one voice
        {0x04, 0, voice_layout::single, rhythm_drum::none},  // blank entry
        {0x08, 1, voice_layout::single, rhythm_drum::bass_drum},
        {0x28, 1, voice_layout::single, rhythm_drum::hi_hat},
    };
    for (const flag_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        bytes entry = test_piano_entry();
        entry[0x27] = c.flags;
        // Version 2 with one melodic bank, so the entry starts at 19 + 34.
        const instrument_set set = read_ok(read_wopl, wopl_file(2, 1, 0, 0, entry));
        ASSERT_EQ(set.instruments.size(), c.instruments);
        if (c.instruments) {
            EXPECT_EQ(set.instruments[0].layout, c.layout);
            EXPECT_EQ(set.instruments[0].drum, c.drum);
        }
    }
}

// Zero bank counts give a header-only 19-byte file, which reads as an empty set rather than an
// error.
TEST(WoplBank, NoBanksAtAllIsABank)
{
    const instrument_set set = read_ok(read_wopl, wopl_file(3, 0, 0, 0, {}));
    EXPECT_TRUE(set.instruments.empty());
}

// Sets every field the entry holds, then reads, writes and reads again. The instrument and bank
// settings must survive, and the written entry must equal the original bytes.
TEST(WoplBank, WritesWhatItReads)
{
    bytes entry = test_piano_entry();
    entry[0x20] = 0xFF;  // note offset -12, big-endian
    entry[0x21] = 0xF4;
    entry[0x24] = 0x05;  // velocity offset
    entry[0x25] = 0xFE;  // detune
    entry[0x26] = 0x30;  // percussion key
    // Double voice (0x03) plus drum bits 0x10, which read back as the snare drum.
    entry[0x27] = 0x03 | 0x10;
    entry[0x29] = 0x36;
    // Key-on and key-off delays of 0x0010 = 16 and 0x0020 = 32.
    entry.insert(entry.end(), {0x00, 0x10, 0x00, 0x20});
    // Header flags 0x03 read back as both deep tremolo and deep vibrato.
    const instrument_set set = read_ok(read_wopl, wopl_file(3, 1, 1, 0x03, entry));
    std::vector<placement_note> notes;
    const bytes written = write_wopl(set, notes);
    EXPECT_TRUE(notes.empty());
    const instrument_set again = read_ok(read_wopl, written);
    ASSERT_EQ(again.instruments.size(), 1u);
    const instrument& a = set.instruments[0];
    const instrument& b = again.instruments[0];
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.voices[0], a.voices[0]);
    EXPECT_EQ(b.voices[1], a.voices[1]);
    EXPECT_EQ(b.layout, voice_layout::double_voice);
    EXPECT_EQ(b.drum, rhythm_drum::snare_drum);
    EXPECT_EQ(b.velocity_offset, 5);
    EXPECT_EQ(b.second_voice_detune, -2);
    EXPECT_EQ(b.fixed_note, 0x30);
    EXPECT_EQ(b.key_on_delay_ms, 16);
    EXPECT_EQ(b.key_off_delay_ms, 32);
    EXPECT_EQ(again.melodic_banks, set.melodic_banks);
    EXPECT_EQ(again.percussion_banks, set.percussion_banks);
    EXPECT_TRUE(again.deep_tremolo && again.deep_vibrato);
    // Written as version 3; the entry is the one read, byte for byte.
    EXPECT_EQ(written[0x0B], 3);
    // 0x57 = 19 + 2 * 34 is the first entry's offset in a version 3 file with two bank names.
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), written.begin() + 0x57));
}

// 300 unplaced instruments need three melodic banks of 128. The last, index 299, lands in bank 2
// at program 299 % 128 = 43.
TEST(WoplBank, ManyInstrumentsWithoutPlacesFillBanksInOrder)
{
    instrument_set set;
    for (int i = 0; i < 300; ++i) {
        instrument sound;
        sound.name = "I" + std::to_string(i);
        set.instruments.push_back(sound);
    }
    std::vector<placement_note> notes;
    const instrument_set again = read_ok(read_wopl, write_wopl(set, notes));
    ASSERT_EQ(again.melodic_banks.size(), 3u);
    ASSERT_EQ(again.instruments.size(), 300u);
    EXPECT_EQ(again.instruments[299].name, "I299");
    EXPECT_EQ(again.instruments[299].bank, 2);
    EXPECT_EQ(again.instruments[299].program, 299 % 128);
}

// Signature at 0, version 2 at 0x0B, kind byte 0 at 0x0D, then one 62-byte entry from 0x0E, ending
// at 0x0E + 62 = 76.
bytes opli_worked_example()
{
    return image(opli_size, {{0, text("WOPL3-INST")}, {0x0B, hex("02 00 00")}, {0x0E, test_piano_entry()}});
}

// The OPLI entry and the SBI record hold the same voice in different layouts, so the two reads
// must agree.
TEST(OpliFile, ReadsTheWorkedExampleAsTheSbiInstrument)
{
    const instrument_set opli = read_ok(read_opli, opli_worked_example());
    const instrument_set sbi = read_ok(read_sbi, sbi_file("SBI\x1A", "Test Piano", test_piano_record()));
    ASSERT_EQ(opli.instruments.size(), 1u);
    EXPECT_EQ(opli.instruments[0].name, "Test Piano");
    EXPECT_EQ(opli.instruments[0].voices[0], sbi.instruments[0].voices[0]);
    EXPECT_FALSE(opli.instruments[0].percussion);
}

// The same 76 bytes marked version 3 still read, because the entry keeps its 62 bytes; the delays
// stay 0 and kind 1 marks percussion.
TEST(OpliFile, VersionThreeKeepsTheShortEntry)
{
    bytes data = opli_worked_example();
    data[0x0B] = 3;
    data[0x0D] = 1;
    const instrument_set set = read_ok(read_opli, data);
    ASSERT_EQ(set.instruments.size(), 1u);
    EXPECT_TRUE(set.instruments[0].percussion);
    EXPECT_EQ(set.instruments[0].key_on_delay_ms, 0);
}

TEST(OpliFile, WritesWhatItReads)
{
    const bytes data = opli_worked_example();
    // Read then written back, the file must match byte for byte.
    EXPECT_EQ(write_opli(read_ok(read_opli, data).instruments[0]), data);
}

// --- damage --------------------------------------------------------------

TEST(FormatReaders, DamageIsFoundAtItsByte)
{
    // Each damaged image below is derived from a valid one, so only the named change can cause the
    // failure.
    const bytes sbi = sbi_file("SBI\x1A", "Test Piano", test_piano_record());
    const bytes four = image(60, {{0, text("4OP\x1A")}});
    const bytes ibk = ibk_worked_example();
    const bytes op2 = op2_worked_example();
    const bytes wopl = wopl_file(3, 1, 1, 0, {});
    bytes wopl_drum = wopl_file(2, 1, 0, 0, test_piano_entry());
    // The first entry's flag byte in a version 2 one-bank file is at 19 header + 34 name + 0x27.
    // Drum bits 0x30 there are refused.
    wopl_drum[19 + 34 + 0x27] = 0x30;
    bytes wopl_version = wopl;
    wopl_version[0x0B] = 4;
    const bytes opli = opli_worked_example();
    bytes opli_kind = opli;
    // Kind 2 is neither melodic 0 nor percussion 1.
    opli_kind[0x0D] = 2;
    bytes opli_blank = opli;
    // Flag 0x04 marks the only entry blank, which the OPLI reader refuses.
    opli_blank[0x0E + 0x27] = 0x04;
    // cut truncates and longer appends one zero, so the error lands at the cut length or at the
    // first extra byte.
    auto cut = [](bytes data, size_t size) {
        data.resize(size);
        return data;
    };
    auto longer = [](bytes data) {
        data.push_back(0);
        return data;
    };
    // Truncation errors point at the end of what was given, and over-length errors at the first
    // byte past the expected size: SBI of 53 bytes fails at 52. An OP2 cut to 7 bytes is reported
    // at 0 as not an OP2, not as truncated.
    const damage_case cases[] = {
        {"SBI empty", read_sbi, {}, 0, "truncated"},
        {"SBI signature", read_sbi, image(52, {{0, text("SBX\x1A")}}), 0, "not an SBI"},
        {"SBI 46 bytes", read_sbi, cut(sbi, 46), 46, "truncated"},
        {"SBI 53 bytes", read_sbi, longer(sbi), 52, "unexpected"},
        {"4OP 57 bytes", read_sbi, cut(four, 57), 57, "truncated"},
        {"4OP 61 bytes", read_sbi, longer(four), 60, "unexpected"},
        {"IBK signature", read_ibk, image(ibk_size, {{0, text("IBK\x1B")}}), 0, "not an IBK"},
        {"IBK 3203 bytes", read_ibk, cut(ibk, 3203), 3203, "truncated"},
        {"IBK 3205 bytes", read_ibk, longer(ibk), 3204, "unexpected"},
        {"OP2 signature", read_op2, cut(op2, 7), 0, "not an OP2"},
        {"OP2 11907 bytes", read_op2, cut(op2, op2_size - 1), op2_size - 1, "truncated"},
        {"OP2 11909 bytes", read_op2, longer(op2), op2_size, "unexpected"},
        {"WOPL signature", read_wopl, cut(wopl, 10), 0, "not a WOPL"},
        {"WOPL header cut", read_wopl, cut(wopl, 18), 18, "truncated"},
        {"WOPL version 4", read_wopl, wopl_version, 0x0B, "version 4"},
        {"WOPL one byte short", read_wopl, cut(wopl, wopl.size() - 1), wopl.size() - 1, "truncated"},
        {"WOPL one byte long", read_wopl, longer(wopl), wopl.size(), "unexpected"},
        {"WOPL drum bits 0x30", read_wopl, wopl_drum, 19 + 34 + 0x27, "rhythm-drum"},
        {"OPLI signature", read_opli, image(76, {{0, text("WOPL3-BANK")}}), 0, "not an OPLI"},
        {"OPLI 75 bytes", read_opli, cut(opli, 75), 75, "truncated"},
        {"OPLI kind 2", read_opli, opli_kind, 0x0D, "kind 2"},
        {"OPLI blank", read_opli, opli_blank, 0x0E + 0x27, "blank"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.label);
        instrument_set set;
        format_error error;
        // Each case must fail at its exact byte, with its phrase in the message.
        EXPECT_FALSE(c.reader(c.data.data(), c.data.size(), set, error));
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_NE(error.what.find(c.says), std::string::npos) << error.what;
    }
}

TEST(FormatReaders, BankCountsThatPromiseMoreThanTheFileHolds)
{
    // 65535 melodic banks announced in a 19-byte file: refused before any entry is read.
    bytes data = wopl_file(3, 0, 0, 0, {});
    // Two 0xFF bytes at 0x0D and 0x0E make the melodic count 65535.
    data[0x0D] = 0xFF;
    data[0x0E] = 0xFF;
    instrument_set set;
    format_error error;
    EXPECT_FALSE(read_wopl(data.data(), data.size(), set, error));
    // The error sits at 19, the end of the header where entries would begin, and no instrument is
    // added before the refusal.
    EXPECT_EQ(error.offset, 19u);
    EXPECT_TRUE(set.instruments.empty());
}
}
