// tonekit's command line, add and extract flows, run in-process on real files.
#include <gtest/gtest.h>

#include "testing/files_testing.h"
#include "tests/tonekit/tonekit_test_support.h"

using namespace tonekit_test;

namespace {
// The exact text the tool prints when the command line holds no option at all, with or without a
// bank name, as the first two rows of the command-line test show; any option that is not /p or /g
// gives the shorter /p-or-/g message instead.
const std::string usage_text =
    "\nUSE: tonekit { /g  /p } [ /a] [/i<ins-files.ins>] <bank-file.bnk>"
    "\noptions:   /p: add .INS to bank file"
    "\n           /g: copy from bank to .INS files"
    "\n           /i<files>: .INS source file path-name"
    "\n           /a: with /p, append .INS if bank-file exist";

// The 30 bytes of a name's timbre entry as they lie in the bank file.
bytes stored_timbre_bytes(const char* path, const char* name)
{
    // Finds the name's index through the bank code, then reads the entry raw from the file. A bank
    // that will not open, or a name that is not found (bank_find_name not returning 1), gives an
    // empty result.
    open_bank bank;
    if (bank_open(path, 0, bank) != bank_ok)
        return {};
    uint16_t timbre_number = 0;
    const int16_t found = bank_find_name(name, &timbre_number, bank);
    // The offset is taken before bank_close and used after it, when the bank is closed and only
    // the raw file bytes are read.
    const uint32_t data_offset = bank.header.data_offset;
    bank_close(bank);
    if (found != 1)
        return {};
    const bytes file = read_file(path);
    // Entries are 30 bytes each from the data offset; with data_offset 100 and timbre_number 2,
    // the entry is bytes 160 to 189.
    const size_t at = data_offset + 30u * timbre_number;
    return bytes(file.begin() + at, file.begin() + at + 30);
}

// Builds a new bank holding each (name, seed) pair in turn, its record from make_record(seed). A
// failed ASSERT here returns from this helper only, not from the calling test.
void make_bank(const char* path, std::initializer_list<std::pair<const char*, uint8_t>> timbres)
{
    open_bank bank;
    ASSERT_EQ(bank_create(path, bank), bank_ok);
    for (const auto& [name, seed] : timbres)
        ASSERT_EQ(bank_write_timbre(name, make_record(seed), bank), bank_ok);
    bank_close(bank);
}
}

// One command-line row: the arguments given to tool_run, the exact console text expected and the
// return status.
struct command_case {
    std::vector<std::string> arguments;
    std::string output;
    int status;
};

TEST(TonekitCommandLine, MessagesAndStatusesBeforeAnyWork)
{
    temp_folder folder;
    // Four bytes that are not a bank: /g cannot open it, /p will not create over it, and /p /a
    // cannot open it to append.
    write_file("EXIST.BNK", {'k', 'e', 'e', 'p'});
    const command_case cases[] = {
        {{}, usage_text, 1},
        {{"bank.bnk"}, usage_text, 1},
        {{"/p", "/a"}, "\nNo Bank File specified.", 1},
        {{"/g", "/z"}, "\nBad option: '/z'\nNo Bank File specified.", 1},
        {{"/a", "bank.bnk"}, "\nYou must specify /p or /g parameter", 1},
        {{"/i*.X", "bank.bnk"}, "\nYou must specify /p or /g parameter", 1},
        {{"/g", "NONE.BNK"}, "\nUnable to open bank 'NONE.BNK'.", 1},
        {{"/G", "EXIST.BNK"}, "\nUnable to open bank 'EXIST.BNK'.", 1},
        {{"/p", "EXIST.BNK"}, "\nUnable to create new bank 'EXIST.BNK': File exists.", 1},
        {{"/p", "/a", "EXIST.BNK"}, "\nUnable to open bank file 'EXIST.BNK'.", 1},
        {{"/p", "/a", "nodir/B.BNK"}, "\nUnable to open bank file 'nodir/B.BNK'.", 1},
        {{"/", "/g", "x\x1b"}, "\nBad option: '/?'\nUnable to open bank 'x?'.", 1},
        {{"/p", std::string(100, 'b')},
         "\nArgument longer than 99 characters: '" + std::string(100, 'b') + "'.", 1},
        {{"/p", "/i" + std::string(100, '*'), "B.BNK"},
         "\nArgument longer than 99 characters: '/i" + std::string(100, '*') + "'.", 1},
        {{"/a", std::string(99, 'b')}, "\nYou must specify /p or /g parameter", 1},
    };
    for (const auto& row : cases) {
        const run_result result = run_tool(row.arguments);
        // The arguments, joined with spaces, name the failing row in the failure message.
        std::string joined;
        for (const auto& argument : row.arguments)
            joined += argument + " ";
        EXPECT_EQ(result.output, row.output) << joined;
        EXPECT_EQ(result.status, row.status) << joined;
    }
    EXPECT_EQ(read_file("EXIST.BNK"), (bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"EXIST.BNK"}));
}

// Without /i the pattern is *.INS, so README.TXT is ignored and the three matches are added in
// name order, not in the order they were written.
TEST(TonekitAdd, NewBankFromEveryMatchingFileInNameOrder)
{
    temp_folder folder;
    write_instrument("PIANO.INS", 1);
    write_instrument("BASS.INS", 2);
    write_instrument("ORGAN.INS", 3);
    write_file("README.TXT", {0});
    const run_result result = run_tool({"/p", "B.BNK"});
    EXPECT_EQ(result.output, "\nAdding 'BASS.INS'\nAdding 'ORGAN.INS'\nAdding 'PIANO.INS'");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"BASS", "ORGAN", "PIANO"}));
    EXPECT_TRUE(same_record(timbre_in("B.BNK", "PIANO"), make_record(1)));
    // The size of a new bank holding three timbres; an empty bank is 28 bytes, as the next test
    // shows.
    EXPECT_EQ(read_file("B.BNK").size(), 1372u);
    // Nothing is left beside the bank.
    EXPECT_EQ(folder.names(),
              (std::vector<std::string>{"B.BNK", "BASS.INS", "ORGAN.INS", "PIANO.INS", "README.TXT"}));
}

// An unknown option is reported and the run goes on: with no match, the bank is still created,
// empty, and the status is 0.
TEST(TonekitAdd, NothingMatchedLeavesAnEmptyBank)
{
    temp_folder folder;
    const run_result result = run_tool({"/x", "/p", "B.BNK"});
    EXPECT_EQ(result.output, "\nBad option: '/x'\nNo instrument file matches '*.INS'.");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file("B.BNK").size(), 28u);
}

// PIANO.INS meets the stored name piano, because names compare without regard to letter case;
// FLUTE is new and DRUM is left alone.
TEST(TonekitAdd, AppendOpensAnExistingBankOrCreatesOne)
{
    temp_folder folder;
    make_bank("B.BNK", {{"piano", 1}, {"DRUM", 2}});
    write_instrument("PIANO.INS", 7);
    write_instrument("FLUTE.INS", 8);
    const run_result appended = run_tool({"/p", "/a", "B.BNK"});
    EXPECT_EQ(appended.output, "\nAdding 'FLUTE.INS'\nAdding 'PIANO.INS'");
    EXPECT_EQ(appended.status, 0);
    // PIANO replaced the timbre of piano, which keeps its stored name.
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"DRUM", "FLUTE", "piano"}));
    EXPECT_TRUE(same_record(timbre_in("B.BNK", "piano"), make_record(7)));
    EXPECT_TRUE(same_record(timbre_in("B.BNK", "DRUM"), make_record(2)));

    // The options may come in either order, and /a with no existing bank creates one.
    const run_result created = run_tool({"/a", "/p", "NEW.BNK"});
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(names_in("NEW.BNK"), (std::vector<std::string>{"FLUTE", "PIANO"}));
}

// Patterns match without regard to letter case, and the case of each file on disk is kept in the
// output and in the bank name; /P and /I work like /p and /i.
TEST(TonekitAdd, PatternOptionsAndDirectoryParts)
{
    temp_folder folder;
    std::filesystem::create_directory("sub");
    write_instrument("SYN1.INS", 1);
    write_instrument("syn2.ins", 2);
    write_instrument("PIANO.INS", 3);
    write_instrument("sub/SYN3.INS", 4);

    const run_result upper = run_tool({"/P", "/ISYN*.INS", "A.BNK"});
    EXPECT_EQ(upper.output, "\nAdding 'SYN1.INS'\nAdding 'syn2.ins'");
    EXPECT_EQ(names_in("A.BNK"), (std::vector<std::string>{"SYN1", "syn2"}));

    // The drive takes part in what is shown and opened, never in the name.
    const run_result drive = run_tool({"/p", "/iC:SYN?.INS", "B.BNK"});
    EXPECT_EQ(drive.output, "\nAdding 'C:SYN1.INS'\nAdding 'C:syn2.ins'");
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"SYN1", "syn2"}));
    EXPECT_TRUE(same_record(timbre_in("B.BNK", "syn2"), make_record(2)));

    // Both '/' and '\\' end the directory part, which is shown and opened but left out of the
    // name.
    const run_result slash = run_tool({"/p", "/isub/*.INS", "C.BNK"});
    EXPECT_EQ(slash.output, "\nAdding 'sub/SYN3.INS'");
    EXPECT_EQ(names_in("C.BNK"), (std::vector<std::string>{"SYN3"}));
    EXPECT_TRUE(same_record(timbre_in("C.BNK", "SYN3"), make_record(4)));

    const run_result backslash = run_tool({"/p", "/isub\\*.INS", "D.BNK"});
    EXPECT_EQ(backslash.output, "\nAdding 'sub\\SYN3.INS'");
    EXPECT_EQ(names_in("D.BNK"), (std::vector<std::string>{"SYN3"}));

    // An empty /i pattern matches nothing and leaves an empty 28-byte bank.
    const run_result empty = run_tool({"/p", "/i", "E.BNK"});
    EXPECT_EQ(empty.output, "\nNo instrument file matches ''.");
    EXPECT_EQ(read_file("E.BNK").size(), 28u);
}

// A file with no dot gives its whole name; a name may have up to eight characters, as ABCDEFGH
// shows.
TEST(TonekitAdd, TheNameIsTheFileNameUpToItsFirstDot)
{
    temp_folder folder;
    write_instrument("NOEXT", 1);
    write_instrument("TWO.DOTS.INS", 2);
    write_instrument("ABCDEFGH.INS", 3);
    const run_result result = run_tool({"/p", "/i*", "B.BNK"});
    // The new bank is a hidden working copy until the run ends: the walk never meets it.
    EXPECT_EQ(result.output, "\nAdding 'ABCDEFGH.INS'\nAdding 'NOEXT'\nAdding 'TWO.DOTS.INS'");
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"ABCDEFGH", "NOEXT", "TWO"}));
    EXPECT_TRUE(same_record(timbre_in("B.BNK", "TWO"), make_record(2)));
}

// Each file meets a different refusal: an injected open failure, 40 bytes that are not an
// instrument file, a nine-character name and a control byte in the name. SHORT.INS, cut to 54
// bytes, is still accepted.
TEST(TonekitAdd, FilesThatCannotBeStoredAreSkippedAndTheWalkGoesOn)
{
    temp_folder folder;
    write_instrument("BASS.INS", 1);
    write_instrument("CELLO.INS", 2);
    write_instrument("LONGNAME9.INS", 3);
    write_file("CUT.INS", bytes(40, 1));
    bytes short_form = instrument_file_of(make_record(4));
    short_form.resize(54);
    write_file("SHORT.INS", short_form);
    write_instrument("T\x1b.INS", 5);
    file_fail_open_read_of("BASS.INS");
    const run_result result = run_tool({"/p", "B.BNK"});
    file_fail_open_read_of(nullptr);
    // Each file not stored says why, and the command ends with status 1.
    EXPECT_EQ(result.output,
              "\nAdding 'BASS.INS'\n Unable to read it: Permission denied; file skipped."
              "\nAdding 'CELLO.INS'"
              "\nAdding 'CUT.INS'\n Not an instrument file; skipped."
              "\nAdding 'LONGNAME9.INS'\n A bank name has 1 to 8 characters before the '.'; file skipped."
              "\nAdding 'SHORT.INS'"
              "\nAdding 'T?.INS'\n 'T?.INS' holds the control byte 0x1B, which no name may; file skipped.");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"CELLO", "SHORT"}));
    // The 54 bytes lack the last two values, which the bank then holds as 0.
    instrument_record expected = make_record(4);
    expected.values[26] = expected.values[27] = 0;
    EXPECT_TRUE(same_record(timbre_in("B.BNK", "SHORT"), expected));
}

TEST(TonekitAdd, JoinedPathOver99CharactersIsRefused)
{
    temp_folder folder;
    const std::string directory(93, 'd');
    std::filesystem::create_directory(directory);
    write_instrument(directory + "/A.INS", 1);   // 99 characters joined
    write_instrument(directory + "/AB.INS", 2);  // 100
    const run_result result = run_tool({"/p", "/i" + directory + "/*.INS", "B.BNK"});
    EXPECT_EQ(result.output, "\nAdding '" + directory + "/A.INS'\nAdding '" + directory +
                                 "/AB.INS'\n Path longer than 99 characters; file skipped.");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"A"}));
}

// Names are extracted in the bank's name order, which ignores letter case, so Bass comes before
// PIANO; each line ends with a space when nothing else is reported.
TEST(TonekitExtract, WritesOneFileOfEightyBytesPerName)
{
    temp_folder folder;
    instrument_record high = make_record(2);
    high.values[0] = 0x00C8;
    high.values[1] = 0x0105;
    {
        open_bank bank;
        ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
        bank_write_timbre("PIANO", make_record(1), bank);
        bank_write_timbre("Bass", high, bank);
        bank_close(bank);
    }
    const run_result result = run_tool({"/g", "B.BNK"});
    EXPECT_EQ(result.output, "\nExtracting 'Bass.INS'. \nExtracting 'PIANO.INS'. ");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file("PIANO.INS"), instrument_file_of(make_record(1)));
    const bytes bass = read_file("Bass.INS");
    ASSERT_EQ(bass.size(), 80u);
    EXPECT_EQ(word_at(bass, 2), 0xFFC8);
    EXPECT_EQ(word_at(bass, 4), 0x0005);
    EXPECT_EQ(bass[78], 1);
    EXPECT_EQ(bass[79], 0);

    // Adding the extracted files back stores the same 30 bytes per timbre.
    ASSERT_EQ(run_tool({"/p", "/i*.INS", "AGAIN.BNK"}).status, 0);
    for (const char* name : {"PIANO", "Bass"})
        EXPECT_EQ(stored_timbre_bytes("AGAIN.BNK", name), stored_timbre_bytes("B.BNK", name)) << name;
}

// An existing NAME.INS sends the timbre to the name with its first letter replaced by '$'. When
// that file exists too, nothing is written and the status becomes 1; $OLO maps onto itself.
TEST(TonekitExtract, ExistingFilesGoToTheDollarNameButNeverOverAnotherFile)
{
    temp_folder folder;
    make_bank("B.BNK", {{"BIANO", 1}, {"PIANO", 2}, {"$OLO", 3}, {"FLUTE", 4}, {"GUITAR", 5}, {"QUITAR", 6}});
    write_file("PIANO.INS", {'o', 'l', 'd'});
    write_file("BIANO.INS", {'o', 'l', 'd'});
    write_file("$IANO.INS", {'o', 'l', 'd', '2'});
    write_file("$OLO.INS", {'o', 'l', 'd'});
    write_file("GUITAR.INS", {'o', 'l', 'd'});
    write_file("QUITAR.INS", {'o', 'l', 'd'});
    const run_result result = run_tool({"/g", "B.BNK"});
    // GUITAR and QUITAR both fall on $UITAR.INS: the first of this run keeps it.
    EXPECT_EQ(result.output,
              "\nExtracting '$OLO.INS'. File already exist, and so does '$OLO.INS'; not extracted."
              "\nExtracting 'BIANO.INS'. File already exist, and so does '$IANO.INS'; not extracted."
              "\nExtracting 'FLUTE.INS'. "
              "\nExtracting 'GUITAR.INS'. File already exist. Replace to '$UITAR.INS'"
              "\nExtracting 'PIANO.INS'. File already exist, and so does '$IANO.INS'; not extracted."
              "\nExtracting 'QUITAR.INS'. File already exist, and so does '$UITAR.INS'; not extracted.");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file("PIANO.INS"), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(read_file("$IANO.INS"), (bytes{'o', 'l', 'd', '2'}));
    EXPECT_EQ(read_file("$OLO.INS"), (bytes{'o', 'l', 'd'}));
    EXPECT_EQ(read_file("$UITAR.INS"), instrument_file_of(make_record(5)));
    EXPECT_EQ(read_file("FLUTE.INS"), instrument_file_of(make_record(4)));
}

// An empty bank prints nothing, returns 0 and writes no file.
TEST(TonekitExtract, EmptyBankCreatesNoFiles)
{
    temp_folder folder;
    make_bank("B.BNK", {});
    const run_result result = run_tool({"/g", "B.BNK"});
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"B.BNK"});
}

TEST(TonekitExtract, NamesThatWouldLeaveTheFolderAreNotWritten)
{
    temp_folder outer;
    std::filesystem::create_directory("work");
    std::filesystem::current_path("work");
    // Separators, a drive, '..' and a control byte are each refused at creation; only ok is
    // written. The output shows them in index order, with the control byte printed as '?'.
    make_bank("B.BNK", {{"../x", 1}, {"a/b", 2}, {"a\\b", 3}, {"c:d", 4}, {"\x1b[2J", 5}, {"..", 6}, {"ok", 7}});
    const run_result result = run_tool({"/g", "B.BNK"});
    EXPECT_EQ(result.output,
              "\nExtracting '?[2J.INS'. \n Unable to create '?[2J.INS'."
              "\nExtracting '...INS'. \n Unable to create '...INS'."
              "\nExtracting '../x.INS'. \n Unable to create '../x.INS'."
              "\nExtracting 'a/b.INS'. \n Unable to create 'a/b.INS'."
              "\nExtracting 'a\\b.INS'. \n Unable to create 'a\\b.INS'."
              "\nExtracting 'c:d.INS'. \n Unable to create 'c:d.INS'."
              "\nExtracting 'ok.INS'. ");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(outer.names(), std::vector<std::string>{"work"});
    std::vector<std::string> here;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        here.push_back(entry.path().filename().string());
    std::sort(here.begin(), here.end());
    EXPECT_EQ(here, (std::vector<std::string>{"B.BNK", "ok.INS"}));
    // Goes back to the outer folder before it goes out of scope.
    std::filesystem::current_path(outer.path(""));
}

TEST(TonekitExtract, ANameWithoutItsTerminatorIsReported)
{
    temp_folder folder;
    make_bank("B.BNK", {{"AAA", 1}, {"BBB", 2}, {"CCC", 3}});
    bytes file = read_file("B.BNK");
    // 28 + 24 + 3 lands on the third entry's name, CCC, and overwrites it with nine 'C's, so no
    // terminator is left in the nine bytes a name is read into.
    memset(&file[28 + 24 + 3], 'C', 9);
    write_file("B.BNK", file);
    const run_result result = run_tool({"/g", "B.BNK"});
    EXPECT_EQ(result.output,
              "\nExtracting 'AAA.INS'. "
              "\nExtracting 'BBB.INS'. "
              "\nDamaged name entry in the bank; skipped.");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file("BBB.INS"), instrument_file_of(make_record(2)));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"AAA.INS", "B.BNK", "BBB.INS"}));
}

TEST(TonekitExtract, FailedWriteIsReportedAndTheFileRemoved)
{
    temp_folder folder;
    make_bank("B.BNK", {{"BASS", 1}, {"PIANO", 2}});
    file_fail_change_at(1);
    const run_result result = run_tool({"/g", "B.BNK"});
    file_fail_change_at(0);
    EXPECT_EQ(result.output,
              "\nExtracting 'BASS.INS'. \n Unable to write 'BASS.INS'."
              "\nExtracting 'PIANO.INS'. ");
    EXPECT_EQ(result.status, 1);
    // The half-made file is removed rather than left behind, and the walk goes on to PIANO.
    EXPECT_FALSE(std::filesystem::exists("BASS.INS"));
    EXPECT_EQ(read_file("PIANO.INS"), instrument_file_of(make_record(2)));
}

TEST(TonekitClose, FailedCloseOfTheBankEndsWith255)
{
    temp_folder folder;
    make_bank("B.BNK", {});
    // The bank is the only file /g closes here, so failing the first close fails the bank's own
    // close.
    file_fail_close_at(1);
    EXPECT_EQ(run_tool({"/g", "B.BNK"}).status, 255);

    make_bank("C.BNK", {{"KEEP", 1}});
    const bytes before = read_file("C.BNK");
    write_instrument("NEW.INS", 2);
    // Closes: the bank, the instrument file, then the working copy.
    file_fail_close_at(3);
    EXPECT_EQ(run_tool({"/p", "/a", "C.BNK"}).status, 255);
    file_fail_close_at(0);
    // With the third close failing, the bank on disk keeps its old bytes and no working copy is
    // left beside it.
    EXPECT_EQ(read_file("C.BNK"), before);
    std::vector<std::string> names = folder.names();
    EXPECT_EQ(names, (std::vector<std::string>{"B.BNK", "C.BNK", "NEW.INS"}));
}

struct dir_part_case {
    const char* pattern;
    const char* directory;
};

// tool_dir_part returns 1 when the directory part fits the buffer and 0 when it does not.
TEST(TonekitDirPart, EndsAtTheLastSeparator)
{
    const dir_part_case cases[] = {
        {"*.INS", ""},          {"C:SYN*.INS", "C:"},       {"C:\\SND\\*.INS", "C:\\SND\\"},
        {"a\\b:c*.ins", "a\\"},    {"dir/SYN*.INS", "dir/"}, {"", ""},
        // On the host only a leading letter and ':' make a drive.
        {"12:00*.INS", ""},      {"x:", "x:"},              {"/abs/dir/*.INS", "/abs/dir/"},
    };
    for (const auto& row : cases) {
        char directory[tool_text_capacity];
        ASSERT_EQ(tool_dir_part(row.pattern, directory, sizeof directory), 1) << row.pattern;
        EXPECT_STREQ(directory, row.directory) << row.pattern;
    }
    char small[3];
    EXPECT_EQ(tool_dir_part("abc\\x", small, sizeof small), 0);
}
