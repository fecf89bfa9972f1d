// tonekit against the command lines and folders a careless user or an
// attacker brings: every file it does not store or write is named with the
// reason, nothing is written over, and the status tells whether all was done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <functional>

#include "testing/files_testing.h"
#include "tests/tonekit/tonekit_test_support.h"

using namespace tonekit_test;

namespace {
// Builds a bank from name and seed pairs in list order; the result of bank_close is not checked.
void make_bank(const char* path, std::initializer_list<std::pair<const char*, uint8_t>> timbres)
{
    open_bank bank;
    ASSERT_EQ(bank_create(path, bank), bank_ok);
    for (const auto& [name, seed] : timbres)
        ASSERT_EQ(bank_write_timbre(name, make_record(seed), bank), bank_ok);
    bank_close(bank);
}

// A process id that belonged to a process that has ended.
pid_t ended_process()
{
    // The child exits at once and waitpid reaps it, so the returned id no longer belongs to a
    // running child of the test.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Shared by one case's set-up and check: set-up opens and locks the bank, and check closes it
// after the run. It is global because the case lambdas capture nothing.
int held_lock = -1;

struct misuse_case {
    const char* what;
    std::function<void(const temp_folder&)> set_up;
    // "@" in an argument stands for the folder's absolute path.
    std::vector<std::string> arguments;
    // The whole expected output, compared exactly after '@' is replaced as in the arguments.
    std::string output;
    // Expected exit status: 1 in each case where a file was skipped or a step failed, 0 otherwise.
    int status;
    std::function<void(const temp_folder&)> check;
    // The folder the command runs in, when not the test's own.
    const char* run_in = nullptr;
};

// Replaces only the first '@' with folder.path("") minus its last character, so '@/' gives no
// doubled separator. With a folder path of /t/x/, '@/sub/B.BNK' becomes /t/x/sub/B.BNK.
std::string with_folder(const std::string& argument, const temp_folder& folder)
{
    const size_t at = argument.find('@');
    if (at == std::string::npos)
        return argument;
    return argument.substr(0, at) + folder.path("").substr(0, folder.path("").size() - 1) + argument.substr(at + 1);
}
}

TEST(TonekitMisuse, EachCaseSaysWhatHappenedAndEndsWithAnHonestStatus)
{
    const misuse_case cases[] = {
        {"a second file of the run that gives a name again is told",
         [](const temp_folder&) {
             // Both files give one bank name, as the result shows. Files are walked in byte order,
             // so upper case comes first.
             write_instrument("PIANO.INS", 1);
             write_instrument("piano.INS", 2);
         },
         {"/p", "B.BNK"},
         "\nAdding 'PIANO.INS'\nAdding 'piano.INS'\n 'piano.INS' replaces the sound that 'PIANO.INS' gave earlier in this run.",
         0,
         [](const temp_folder&) {
             EXPECT_EQ(names_in("B.BNK"), std::vector<std::string>{"PIANO"});
             // The later file's sound wins, while the stored name keeps the spelling first added.
             EXPECT_TRUE(same_record(timbre_in("B.BNK", "PIANO"), make_record(2)));
         }},
        {"each repeat names the file that last gave the name, not one that was skipped, and the walk goes on",
         [](const temp_folder&) {
             make_bank("B.BNK", {{"OLD", 9}});
             write_instrument("PIANO.INS", 1);
             // Thirty bytes is not an instrument file, so it is skipped and sets the status to 1.
             // The next repeat notice names PIANO.INS, the last file that gave the name, not this
             // one.
             write_file("PIANo.INS", bytes(30, 1));
             write_instrument("Piano.Ins", 2);
             write_instrument("QUIET.INS", 3);
             write_instrument("piano.INS", 4);
             write_instrument("zither.INS", 5);
         },
         {"/p", "/a", "B.BNK"},
         "\nAdding 'PIANO.INS'\nAdding 'PIANo.INS'\n Not an instrument file; skipped."
         "\nAdding 'Piano.Ins'\n 'Piano.Ins' replaces the sound that 'PIANO.INS' gave earlier in this run."
         "\nAdding 'QUIET.INS'"
         "\nAdding 'piano.INS'\n 'piano.INS' replaces the sound that 'Piano.Ins' gave earlier in this run."
         "\nAdding 'zither.INS'",
         1,
         [](const temp_folder&) {
             // Names keep their own spelling, as zither shows, and OLD from before the run stays.
             EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"OLD", "PIANO", "QUIET", "zither"}));
             EXPECT_TRUE(same_record(timbre_in("B.BNK", "PIANO"), make_record(4)));
         }},
        {"a name the bank held before is replaced without a notice",
         [](const temp_folder&) {
             // Only repeats within one run get a notice; replacing a name stored before the run is
             // silent.
             make_bank("B.BNK", {{"piano", 1}});
             write_instrument("PIANO.INS", 2);
         },
         {"/p", "/a", "B.BNK"},
         "\nAdding 'PIANO.INS'",
         0,
         [](const temp_folder&) { EXPECT_TRUE(same_record(timbre_in("B.BNK", "piano"), make_record(2))); }},
        {"extracting where nothing can be created names the reason",
         [](const temp_folder&) { make_bank("B.BNK", {{"BASS", 1}}); },
         {"/g", "@/B.BNK"},
         "\nExtracting 'BASS.INS'. \n Unable to create 'BASS.INS': Permission denied.",
         1,
         [](const temp_folder&) {},
         "/sys"},
        {"a bank reached through a link is changed where the link leads, and the link stays",
         [](const temp_folder&) {
             // real/B.BNK is changed through the symbolic link L.BNK. The check expects the link
             // to stay a link and nothing else to appear in real, so no working copy is left
             // beside the bank.
             std::filesystem::create_directory("real");
             make_bank("real/B.BNK", {{"KEEP", 1}});
             std::filesystem::create_symlink("real/B.BNK", "L.BNK");
             write_instrument("NEW.INS", 2);
         },
         {"/p", "/a", "L.BNK"},
         "\nAdding 'NEW.INS'",
         0,
         [](const temp_folder& folder) {
             EXPECT_TRUE(std::filesystem::is_symlink("L.BNK"));
             EXPECT_EQ(names_in("real/B.BNK"), (std::vector<std::string>{"KEEP", "NEW"}));
             EXPECT_EQ(folder.names(), (std::vector<std::string>{"L.BNK", "NEW.INS", "real"}));
             std::vector<std::string> real;
             for (const auto& entry : std::filesystem::directory_iterator("real"))
                 real.push_back(entry.path().filename().string());
             EXPECT_EQ(real, std::vector<std::string>{"B.BNK"});
         }},
        {"names with control bytes, ':' or '\\' are refused on adding, each with the reason",
         [](const temp_folder&) {
             // Output lists the files in byte order and prints each control byte as '?' while
             // naming its code. '1' of 12:00 comes before 'A', line feed 0x0A before escape 0x1B,
             // and 'O' before 'a'.
             write_instrument("A\x1b" "B.INS", 1);
             write_instrument("A\nB.INS", 2);
             write_instrument("12:00.INS", 3);
             write_instrument("a\\b.INS", 4);
             write_instrument("OK.INS", 5);
         },
         {"/p", "B.BNK"},
         "\nAdding '12:00.INS'\n '12:00.INS' holds ':', which no name may; file skipped."
         "\nAdding 'A?B.INS'\n 'A?B.INS' holds the control byte 0x0A, which no name may; file skipped."
         "\nAdding 'A?B.INS'\n 'A?B.INS' holds the control byte 0x1B, which no name may; file skipped."
         "\nAdding 'OK.INS'"
         "\nAdding 'a\\b.INS'\n 'a\\b.INS' holds '\\', which no name may; file skipped.",
         1,
         [](const temp_folder&) { EXPECT_EQ(names_in("B.BNK"), std::vector<std::string>{"OK"}); }},
        {"a bank that cannot be created says why",
         [](const temp_folder&) {},
         {"/p", "nodir/B.BNK"},
         "\nUnable to create new bank 'nodir/B.BNK': No such file or directory.",
         1,
         [](const temp_folder& folder) { EXPECT_TRUE(folder.names().empty()); }},
        {"working copies of runs that were killed are removed; a live run's copy stays",
         [](const temp_folder&) {
             // Working copies are named .velto-work- plus a process id and a number. The ended
             // process's copy is removed, process 1 is always running so its copy stays, and a
             // name without an id is not touched.
             write_file(".velto-work-" + std::to_string(ended_process()) + "-0", bytes(1372, 0));
             write_file(".velto-work-1-0", bytes(28, 0));
             write_file(".velto-work-notes", {'x'});
             write_instrument("NEW.INS", 1);
         },
         {"/p", "B.BNK"},
         "\nAdding 'NEW.INS'",
         0,
         [](const temp_folder& folder) {
             EXPECT_EQ(folder.names(),
                       (std::vector<std::string>{".velto-work-1-0", ".velto-work-notes", "B.BNK", "NEW.INS"}));
         }},
        {"an absolute bank path is a path, not an option",
         [](const temp_folder&) {
             // Options start with '/', so this bank path, being absolute, must still be read as a
             // path.
             std::filesystem::create_directory("sub");
             write_instrument("sub/NEW.INS", 1);
         },
         {"/p", "/i@/sub/*.INS", "@/sub/B.BNK"},
         "\nAdding '@/sub/NEW.INS'",
         0,
         [](const temp_folder&) { EXPECT_EQ(names_in("sub/B.BNK"), std::vector<std::string>{"NEW"}); }},
        {"'--' ends the options",
         [](const temp_folder&) {},
         {"/g", "--", "/no-such.bnk"},
         "\nUnable to open bank '/no-such.bnk'.",
         1,
         [](const temp_folder&) {}},
        {"a ':' after more than one character is part of the name, not a drive",
         [](const temp_folder&) { write_instrument("NEW.INS", 1); },
         {"/p", "12:00.bnk"},
         "\nAdding 'NEW.INS'",
         0,
         [](const temp_folder& folder) {
             // The bank is created under the name 12:00.bnk itself, beside the instrument file.
             EXPECT_EQ(names_in("12:00.bnk"), std::vector<std::string>{"NEW"});
             EXPECT_EQ(folder.names(), (std::vector<std::string>{"12:00.bnk", "NEW.INS"}));
         }},
        {"a pattern that matches nothing says so",
         [](const temp_folder&) { std::filesystem::create_directory("SUB.INS"); },
         {"/p", "/imissing\\*.INS", "B.BNK"},
         "\nNo instrument file matches 'missing\\*.INS'.",
         0,
         [](const temp_folder&) { EXPECT_EQ(read_file("B.BNK").size(), 28u); }},
        {"a bank another program keeps busy is left alone",
         [](const temp_folder&) {
             make_bank("B.BNK", {{"KEEP", 1}});
             write_instrument("NEW.INS", 2);
             // The test holds an exclusive flock on its own open of the bank for the whole run.
             // file_set_lock_wait(200) shortens how long the run waits for it before giving up.
             held_lock = open("B.BNK", O_RDONLY | O_CLOEXEC);
             flock(held_lock, LOCK_EX);
             file_set_lock_wait(200);
         },
         {"/p", "/a", "B.BNK"},
         "\nBank 'B.BNK' is being changed by another program; it is left as it was.",
         1,
         [](const temp_folder& folder) {
             // Releases the lock and restores the longer wait, so later cases are not cut short.
             close(held_lock);
             file_set_lock_wait(10'000);
             EXPECT_EQ(names_in("B.BNK"), std::vector<std::string>{"KEEP"});
             EXPECT_EQ(folder.names(), (std::vector<std::string>{"B.BNK", "NEW.INS"}));
         }},
    };
    for (const misuse_case& row : cases) {
        SCOPED_TRACE(row.what);
        temp_folder folder;
        row.set_up(folder);
        std::vector<std::string> arguments;
        for (const auto& argument : row.arguments)
            arguments.push_back(with_folder(argument, folder));
        // run_in moves the run to another folder, such as /sys where nothing can be created. The
        // test folder is made current again right after, for the check and the next case's
        // relative paths.
        if (row.run_in)
            std::filesystem::current_path(row.run_in);
        const run_result result = run_tool(arguments);
        std::filesystem::current_path(folder.path(""));
        // The expected output goes through the same '@' replacement, so messages that name
        // absolute paths can be matched.
        EXPECT_EQ(result.output, with_folder(row.output, folder));
        EXPECT_EQ(result.status, row.status);
        row.check(folder);
    }
}
