// toneconv end to end on real files: round trips through every format back to
// our bank byte for byte, every lossy case named with status 1, one file per
// instrument into a folder, and damaged input refused with nothing left behind.
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/bank/bank_test_support.h"
#include "tests/formats/format_fixtures.h"
#include "toneconv/toneconv.h"

namespace {
using bank_test::read_file;
using bank_test::temp_folder;
using bank_test::write_file;
using format_test::bytes;
using format_test::hex;
using format_test::image;
using format_test::text;

// Holds the exit status and every message from one toneconv_run call, so a test can compare them
// whole or search them with says.
struct run_result {
    int status;
    std::string messages;
};

// Runs the converter in-process. The pointers borrow from arguments, which outlives the call. No
// program name is put in front, so the first string is the first pointer toneconv_run sees, and an
// empty list passes a count of zero.
run_result toneconv(const std::vector<std::string>& arguments)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    std::ostringstream messages;
    // Messages go to an in-memory stream rather than a console, so an empty string afterwards
    // means nothing at all was reported.
    const int status = toneconv_run(static_cast<int>(pointers.size()), pointers.data(), messages);
    return {status, messages.str()};
}

// Substring search, so a fragment can match part of a longer message; an empty fragment always
// matches.
bool says(const run_result& result, const std::string& fragment)
{
    return result.messages.find(fragment) != std::string::npos;
}

// A timbre every target can hold: each value inside its chip field, the
// carrier's feedback and connection copies equal to the modulator's, no prefix.
instrument_record holdable_timbre(unsigned seed)
{
    // Each value is reduced modulo the limit for its position, so it stays below that limit. For
    // seed 1, first half, position 0, the value is (7 + 0 + 0) % 4 = 3. The same 13 limits apply
    // to both halves of the first 26 values.
    static constexpr uint8_t field_limit[13] = {4, 16, 8, 16, 16, 2, 16, 16, 64, 2, 2, 2, 2};
    // Value-initialised, so the prefix stays all zero and no target has anything outside the
    // values to drop.
    instrument_record record{};
    for (int half = 0; half < 2; ++half)
        for (int p = 0; p < 13; ++p)
            record.values[half * 13 + p] = static_cast<uint16_t>((seed * 7 + half * 5 + p * 3) % field_limit[p]);
    record.values[13 + 2] = record.values[2];    // carrier's feedback copy
    record.values[13 + 12] = record.values[12];  // carrier's connection copy
    // Values 26 and 27 stay below 4 and differ from each other: seed 1 gives 1 and 2, seed 3 gives
    // 3 and 0.
    record.values[26] = seed % 4;
    record.values[27] = (seed + 1) % 4;
    return record;
}

// A bank as the bank tool writes it, names added in name order.
void make_bank(const std::string& path, const std::vector<std::string>& names)
{
    open_bank bank;
    // ASSERT_EQ in a void helper only returns from the helper; the calling test carries on and
    // then fails on the files it reads.
    ASSERT_EQ(bank_create(path.c_str(), bank), bank_ok);
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(bank_write_timbre(names[i].c_str(), holdable_timbre(static_cast<unsigned>(i + 1)), bank), bank_ok);
    ASSERT_EQ(bank_close(bank), 0);
}

// Any entry whose name starts with .toneconv- counts as a staged file left behind by a run; rfind
// at position 0 is a starts-with test.
bool nothing_staged(const temp_folder& folder)
{
    for (const std::string& name : folder.names())
        if (name.rfind(".toneconv-", 0) == 0)
            return false;
    return true;
}

// For each format, a bank goes out to a file and comes back, and the result must match the first
// bank byte for byte. Single-instrument formats get a one-name bank; bank formats get five names.
TEST(ToneconvRoundTrip, OurBankThroughEveryFormatComesBackByteForByte)
{
    struct trip {
        const char* file;
        std::vector<std::string> names;
    } trips[] = {
        {"PIANO.INS", {"PIANO"}},
        {"piano.sbi", {"PIANO"}},
        {"Piano.Opli", {"PIANO"}},
        {"gm.ibk", {"BASS", "BRASS", "ORGAN", "PIANO", "STRINGS"}},
        {"gm.OP2", {"BASS", "BRASS", "ORGAN", "PIANO", "STRINGS"}},
        {"gm.wopl", {"BASS", "BRASS", "ORGAN", "PIANO", "STRINGS"}},
        {"copy.bnk", {"BASS", "BRASS", "ORGAN", "PIANO", "STRINGS"}},
    };
    // A fresh folder for each format keeps each trip's files and staged leftovers apart.
    for (const trip& t : trips) {
        SCOPED_TRACE(t.file);
        temp_folder folder;
        make_bank(folder.path("FROM.BNK"), t.names);
        // The target format comes from the extension alone, and the mixed letter case of these
        // file names must still be recognised.
        const run_result out = toneconv({folder.path("FROM.BNK"), folder.path(t.file)});
        EXPECT_EQ(out.status, 0) << out.messages;
        // A lossless trip may report nothing at all, not even a notice.
        EXPECT_EQ(out.messages, "");
        const run_result back = toneconv({folder.path(t.file), folder.path("BACK.BNK")});
        EXPECT_EQ(back.status, 0) << back.messages;
        EXPECT_EQ(back.messages, "");
        // Comparing whole files checks the header, the index and every timbre that came back, not
        // just the names.
        EXPECT_EQ(read_file(folder.path("BACK.BNK")), read_file(folder.path("FROM.BNK")));
        EXPECT_TRUE(nothing_staged(folder));
    }
}

TEST(ToneconvRoundTrip, TimbreBytesTheChipNeverSeesAreNamedWhenLost)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create(folder.path("ODD.BNK").c_str(), bank), bank_ok);
    instrument_record record = holdable_timbre(3);
    // holdable_timbre leaves the prefix zero, so this single byte is the only thing an SBI file
    // cannot carry.
    record.prefix[0] = 0x55;
    ASSERT_EQ(bank_write_timbre("ODD", record, bank), bank_ok);
    bank_close(bank);
    const run_result result = toneconv({folder.path("ODD.BNK"), folder.path("ODD.SBI")});
    // Status 1 even though the instrument is kept, as the message says.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(says(result, "'ODD': kept without timbre bytes the chip never sees")) << result.messages;
    // Between our own formats nothing is lost.
    const run_result same = toneconv({folder.path("ODD.BNK"), folder.path("ODD.INS")});
    // INS keeps the prefix, so the same record converts with status 0.
    EXPECT_EQ(same.status, 0) << same.messages;
}

// Builds a 7955-byte WOPL image: a 19-byte header and room for 128 entries of 62 bytes, of which
// only the first two are filled. The same length minus one is the truncated WOPL case in the
// damage test.
bytes wopl_with_four_operator_entry()
{
    const bytes piano = image(62, {{0, text("Piano")}, {0x28, hex("06 00 11 00 D2 74 00 01 4F F1 53 00")}});
    bytes organ = piano;
    // Six bytes cover all five of Piano's, so no letter of the old name is left.
    std::copy_n(text("Organ4").begin(), 6, organ.begin());
    // Byte 0x27 of the entry is the only other difference from Piano, so it alone makes the run
    // report Organ4 as 4-operator.
    organ[0x27] = 0x01;
    bytes data = image(19 + 62 * 128, {{0, text("WOPL3-BANK")}, {0x0B, hex("01 00 00 01 00 00")}});
    // Entries follow the header directly: Piano at byte 19, Organ4 at 19 + 62 = 81.
    std::copy(piano.begin(), piano.end(), data.begin() + 19);
    std::copy(organ.begin(), organ.end(), data.begin() + 19 + 62);
    return data;
}

TEST(ToneconvLoss, FourOperatorInstrumentIsSkippedWithItsName)
{
    temp_folder folder;
    write_file(folder.path("b.wopl"), wopl_with_four_operator_entry());
    const run_result result = toneconv({folder.path("b.wopl"), folder.path("B.BNK")});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(says(result, "'Organ4': skipped: 4-operator instrument")) << result.messages;
    // The bank now holds only Piano, so writing it back to WOPL loses nothing and ends with 0.
    const run_result back = toneconv({folder.path("B.BNK"), folder.path("B.WOPL")});
    EXPECT_EQ(back.status, 0) << back.messages;
    // The WOPL bank keeps it: its true 4-operator form is written whole.
    const run_result kept = toneconv({folder.path("b.wopl"), folder.path("c.wopl")});
    EXPECT_EQ(kept.status, 0) << kept.messages;
}

TEST(ToneconvLoss, OplThreeWaveformIsRefusedUnlessFolded)
{
    temp_folder folder;
    write_file(folder.path("w.sbi"), format_test::sbi_file("SBI\x1A", "Wave", hex("01 11 4F 00 F1 D2 53 74 05 00 06")));
    // Without --fold-waveforms the only instrument is skipped. That leaves nothing for the
    // single-instrument INS target, so no file is made.
    const run_result refused = toneconv({folder.path("w.sbi"), folder.path("W.INS")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(says(refused, "'Wave': skipped: OPL3 waveform 5 on the modulator")) << refused.messages;
    EXPECT_TRUE(says(refused, "holds 0 instruments"));
    EXPECT_FALSE(std::filesystem::exists(folder.path("W.INS")));

    // The option may come before the paths. Folding writes the file but is itself reported, so the
    // status stays 1.
    const run_result folded = toneconv({"--fold-waveforms", folder.path("w.sbi"), folder.path("W.INS")});
    EXPECT_EQ(folded.status, 1);
    EXPECT_TRUE(says(folded, "OPL3 waveform 5 of the modulator folded to 1")) << folded.messages;
    // The INS file must hold the folded value 1 at offset 54.
    EXPECT_EQ(read_file(folder.path("W.INS")).at(54), 1);
}

TEST(ToneconvLoss, DoubleVoiceKeepsItsFirstVoice)
{
    temp_folder folder;
    // op2_size comes from the format code. The image holds one entry at 0x08 carrying two voices,
    // with its name at 0x18A4.
    bytes op2 = image(op2_size, {{0, text("#OPL_II#")},
                                 {0x08, hex("04 00 80 00 30 F3 21 00 40 10 0A 31 F4 52 00 00 00 00 00 00 "
                                            "31 F3 21 01 40 14 0B 32 F4 52 00 00 00 00 00 00")},
                                 {0x18A4, text("Grand")}});
    write_file(folder.path("g.op2"), op2);
    const run_result result = toneconv({folder.path("g.op2"), folder.path("g.sbi")});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(says(result, "'Grand': kept without second voice")) << result.messages;
    const bytes sbi = read_file(folder.path("g.sbi"));
    // The SBI file must be 52 bytes, so the slice checked below lies inside it.
    ASSERT_EQ(sbi.size(), 52u);
    // The eleven bytes from 0x24 up to 0x2F are compared with values taken from the first voice
    // only.
    EXPECT_EQ(bytes(sbi.begin() + 0x24, sbi.begin() + 0x2F), hex("30 31 50 00 F3 F4 21 52 00 00 0A"));
}

TEST(ToneconvFolder, OneFilePerInstrumentNamedSafely)
{
    temp_folder folder;
    const bytes record = format_test::test_piano_record();
    // An IBK image with only the signature set; six of its 16-byte records and 9-byte names are
    // filled in below.
    bytes ibk = image(ibk_size, {{0, text("IBK\x1A")}});
    const char* names[] = {"PIANO", "piano", "A/B", "", "LONGNAME9", "EXIST"};
    for (size_t i = 0; i < 6; ++i) {
        // Record i sits at 4 + 16 * i and its name at 0x804 + 9 * i, so the third (i = 2) is at 36
        // and 0x816.
        std::copy(record.begin(), record.end(), ibk.begin() + 4 + 16 * static_cast<long>(i));
        const bytes name = text(names[i]);
        std::copy(name.begin(), name.end(), ibk.begin() + 0x804 + 9 * static_cast<long>(i));
    }
    write_file(folder.path("b.ibk"), ibk);
    std::filesystem::create_directory(folder.path("out"));
    // A file the run must not replace; it is compared unchanged afterwards.
    write_file(folder.path("out/EXIST.SBI"), text("mine"));

    // Options may follow the paths: --to sbi comes last here.
    const run_result result = toneconv({folder.path("b.ibk"), folder.path("out"), "--to", "sbi"});
    EXPECT_EQ(result.status, 1);
    // PIANO and piano map to the same file name, so the second is skipped rather than written over
    // the first file of this run.
    EXPECT_TRUE(says(result, "'piano': skipped: piano.SBI is written by this run already")) << result.messages;
    EXPECT_TRUE(says(result, "'EXIST': skipped:")) << result.messages;
    EXPECT_TRUE(says(result, "exists; not overwritten"));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path("out")))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // '/' becomes '_'. The empty fourth name gets INST0004 from its position counted from 1.
    // LONGNAME9 is cut to eight letters for the file name.
    EXPECT_EQ(files, (std::vector<std::string>{"A_B.SBI", "EXIST.SBI", "INST0004.SBI", "LONGNAME.SBI", "PIANO.SBI"}));
    EXPECT_EQ(read_file(folder.path("out/EXIST.SBI")), text("mine"));
    // The whole name stays inside the file.
    EXPECT_EQ(read_file(folder.path("out/LONGNAME.SBI")).at(4 + 8), '9');
}

TEST(ToneconvFolder, OurBankBecomesOneInstrumentFilePerName)
{
    temp_folder folder;
    make_bank(folder.path("FROM.BNK"), {"BASS", "ORGAN", "PIANO"});
    // The --to=ins form is accepted before the paths. The test never makes the ins folder, so the
    // run has to create it.
    const run_result result = toneconv({"--to=ins", folder.path("FROM.BNK"), folder.path("ins/")});
    EXPECT_EQ(result.status, 0) << result.messages;
    for (const char* name : {"BASS", "ORGAN", "PIANO"}) {
        SCOPED_TRACE(name);
        const bytes file = read_file(folder.path(std::string("ins/") + name + ".INS"));
        // Each file must be 80 bytes with 1 at offset 78, whichever of the three timbres it holds.
        ASSERT_EQ(file.size(), 80u);
        EXPECT_EQ(file[78], 1);
    }
}

TEST(ToneconvArguments, BadCommandLinesGetTheUsage)
{
    temp_folder folder;
    make_bank(folder.path("A.BNK"), {"PIANO", "BASS"});
    std::filesystem::create_directory(folder.path("out"));
    struct argument_case {
        std::vector<std::string> arguments;
        const char* says;
        // Most bad command lines also print the usage; a case that sets this false must not.
        bool usage = true;
    } cases[] = {
        {{}, "usage: toneconv"},
        {{folder.path("A.BNK")}, "usage: toneconv"},
        {{"--to", "xyz", folder.path("A.BNK"), folder.path("B.SBI")}, "unknown format 'xyz'"},
        {{"--bogus", folder.path("A.BNK"), folder.path("B.SBI")}, "unknown option '--bogus'"},
        {{folder.path("A.BNK"), folder.path("out")}, "give --to ins, sbi or opli"},
        {{"--to", "wopl", folder.path("A.BNK"), folder.path("out")}, "give --to ins, sbi or opli"},
        {{folder.path("A.BNK"), folder.path("B.TXT")}, "unknown extension"},
        {{folder.path("A.BNK"), folder.path("B.SBI")}, "holds 2 instruments; a .SBI file holds one", false},
        {{"--to", "ibk", folder.path("A.BNK"), folder.path("B.SBI")}, "does not match"},
    };
    for (const argument_case& c : cases) {
        SCOPED_TRACE(c.says);
        const run_result result = toneconv(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(says(result, c.says)) << result.messages;
        // Checks the usage text both ways: present where expected, and absent for the
        // instrument-count refusal, which concerns the bank rather than the command line.
        EXPECT_EQ(says(result, "usage: toneconv"), c.usage);
    }
    // No case, not even the one that gets as far as counting instruments, may leave B.SBI behind.
    EXPECT_FALSE(std::filesystem::exists(folder.path("B.SBI")));
    EXPECT_TRUE(nothing_staged(folder));
}

TEST(ToneconvTarget, NeverWritesOverAnExistingFileOrTheInput)
{
    temp_folder folder;
    make_bank(folder.path("A.BNK"), {"PIANO"});
    const bytes before = read_file(folder.path("A.BNK"));
    // The hard link gives LINK.BNK the same file as A.BNK under another name, so the input check
    // cannot rest on comparing paths.
    ASSERT_EQ(::link(folder.path("A.BNK").c_str(), folder.path("LINK.BNK").c_str()), 0);
    write_file(folder.path("OTHER.SBI"), text("keep"));

    const run_result same = toneconv({folder.path("A.BNK"), folder.path("LINK.BNK")});
    EXPECT_EQ(same.status, 1);
    EXPECT_TRUE(says(same, "is the input file")) << same.messages;
    const run_result itself = toneconv({folder.path("A.BNK"), folder.path("A.BNK")});
    // The same path on both sides is also refused as the input; only the message is checked.
    EXPECT_TRUE(says(itself, "is the input file")) << itself.messages;
    const run_result other = toneconv({folder.path("A.BNK"), folder.path("OTHER.SBI")});
    EXPECT_EQ(other.status, 1);
    EXPECT_TRUE(says(other, "exists; not overwritten")) << other.messages;
    // After all three refusals, the input and the other file still hold their first bytes.
    EXPECT_EQ(read_file(folder.path("A.BNK")), before);
    EXPECT_EQ(read_file(folder.path("OTHER.SBI")), text("keep"));
}

TEST(ToneconvDamage, EveryFormatNamesTheFileAndTheByte)
{
    // Each case is a file cut short or not of its format at all, with the byte offset the message
    // must name. A file of n bytes that needs more is reported at byte n, such as 3203 for the IBK
    // case and 19 + 62 * 128 - 1 = 7954 for WOPL.
    struct damage_case {
        const char* file;
        bytes data;
        const char* says;
    } cases[] = {
        {"cut.sbi", format_test::sbi_file("SBI\x1A", "X", format_test::test_piano_record(), 46), "byte 46: truncated"},
        {"cut.ibk", image(3203, {{0, text("IBK\x1A")}}), "byte 3203: truncated"},
        {"cut.op2", image(1000, {{0, text("#OPL_II#")}}), "byte 1000: truncated"},
        {"cut.wopl", image(19 + 62 * 128 - 1, {{0, text("WOPL3-BANK")}, {0x0B, hex("01 00 00 01")}}),
         "byte 7954: truncated"},
        {"cut.opli", image(70, {{0, text("WOPL3-INST")}, {0x0B, hex("02 00")}}), "byte 70: truncated"},
        {"cut.ins", bytes(20, 1), "byte 20: truncated"},
        {"notbank.bnk", text("this is not a bank file at all"), "byte 0: not a sound bank"},
        {"cut.bnk", hex("01 00 56 45 4C 54 4F 2D 01 00 20 00 1C 00 00 00 9C 01 00 00 00 00 00 00 00 00 00 00"),
         "byte 0: not a sound bank"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.file);
        temp_folder folder;
        write_file(folder.path(c.file), c.data);
        // The target is always a WOPL bank, which takes several instruments, so each failure here
        // comes from reading the input.
        const run_result result = toneconv({folder.path(c.file), folder.path("OUT.WOPL")});
        EXPECT_EQ(result.status, 1);
        // Messages start with the input path and ': ', so the file is named along with the byte.
        EXPECT_TRUE(says(result, folder.path(c.file) + ": " + c.says)) << result.messages;
        EXPECT_FALSE(std::filesystem::exists(folder.path("OUT.WOPL")));
        // A refused read must leave neither the target nor a staged file.
        EXPECT_TRUE(nothing_staged(folder));
    }
}
}
