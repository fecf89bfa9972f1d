// tonekit as a program: its output on standard output and its exit status.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/banktool/tonekit_test_support.h"

// The spawned program gets the test's own environment.
extern char** environ;

using namespace tonekit_test;

namespace {
// Runs the program with its standard output sent into a pipe, and returns the exit status with
// everything the program printed. The status is -1 when the spawn fails or the program does not
// exit normally.
run_result run_program(const std::vector<std::string>& arguments)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end. The read end is closed there, so only
    // the parent holds it.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    // argv[0] is the program path, followed by the arguments and a null end. The strings stay
    // alive in arguments until the spawn has copied them.
    std::vector<char*> argv{const_cast<char*>(TONEKIT_PROGRAM)};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, TONEKIT_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::string output;
    char buffer[512];
    // The output is read to the end before waitpid. A child that fills the pipe would otherwise
    // block while the parent waits for it.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(got));
    ::close(pipe_ends[0]);
    if (spawned != 0)
        return {-1, output};
    int status = 0;
    ::waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
}

TEST(TonekitProgram, UsageAndStatusOne)
{
    temp_folder folder;
    const run_result result = run_program({"bank.bnk"});
    EXPECT_EQ(result.status, 1);
    // rfind(..., 0) == 0 checks only that the output starts with the usage line.
    EXPECT_EQ(result.output.rfind("\nUSE: tonekit { /g  /p } [ /a] [/i<ins-files.ins>] <bank-file.bnk>", 0), 0u);
    EXPECT_EQ(run_program({"/p", "/a"}).output, "\nNo Bank File specified.");
}

TEST(TonekitProgram, AddsThenExtractsWithStatusZero)
{
    temp_folder folder;
    write_instrument("PIANO.INS", 1);
    write_instrument("BASS.INS", 2);
    const run_result added = run_program({"/p", "/i*.INS", "B.BNK"});
    // Files are added in name order, BASS before PIANO, whatever order the pattern matched them
    // in.
    EXPECT_EQ(added.output, "\nAdding 'BASS.INS'\nAdding 'PIANO.INS'");
    EXPECT_EQ(added.status, 0);

    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    const run_result extracted = run_program({"/g", "../B.BNK"});
    EXPECT_EQ(extracted.output, "\nExtracting 'BASS.INS'. \nExtracting 'PIANO.INS'. ");
    EXPECT_EQ(extracted.status, 0);
    // The extracted file must be byte for byte the instrument file of the stored record.
    EXPECT_EQ(read_file("PIANO.INS"), instrument_file_of(make_record(1)));
    std::filesystem::current_path("..");

    const run_result again = run_program({"/p", "B.BNK"});
    // A second run with /p on an existing bank fails, because creating a bank is refused over an
    // existing file.
    EXPECT_EQ(again.output, "\nUnable to create new bank 'B.BNK'.");
    EXPECT_EQ(again.status, 1);
}
