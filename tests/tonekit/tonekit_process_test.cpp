// tonekit as a program: its output on standard output and its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "tests/tonekit/tonekit_test_support.h"

// posix_spawn passes the test's own environment on to the program.
extern char** environ;

using namespace tonekit_test;

namespace {
// A tonekit process started with its standard output on a pipe that the test
// reads only when it asks for the result.
struct started_program {
    // child -1 means the spawn failed. output -1 means there is no pipe, or the test has closed
    // its end.
    pid_t child = -1;
    int output = -1;
};

// The child's standard output becomes the pipe's write end, and the child closes the read end. The
// parent closes its copy of the write end, so reading sees end of file once the child is gone. On
// a failed spawn the read end is still returned, and reading it ends at once.
started_program start_program(const std::vector<std::string>& arguments)
{
    started_program started;
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return started;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::vector<char*> argv{const_cast<char*>(TONEKIT_PROGRAM)};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&started.child, TONEKIT_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    if (spawned != 0)
        started.child = -1;
    started.output = pipe_ends[0];
    return started;
}

// Reads the rest of the output and waits for the end: the exit status, or -1
// when a signal ended the program (`signal_number` then tells which).
run_result finish_program(started_program& started, int* signal_number = nullptr)
{
    std::string output;
    char buffer[512];
    if (started.output >= 0) {
        for (ssize_t got; (got = ::read(started.output, buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(got));
        ::close(started.output);
    }
    int status = 0;
    if (started.child > 0)
        ::waitpid(started.child, &status, 0);
    if (signal_number)
        *signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void pause_ms(long milliseconds)
{
    // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns.
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
}

// True while a working copy, named with the .velto-work- prefix, is in the folder.
bool has_working_copy(const temp_folder& folder)
{
    for (const auto& name : folder.names())
        if (name.rfind(".velto-work-", 0) == 0)
            return true;
    return false;
}

// Does start_program and finish_program in one, for runs the test need not touch while they go.
// The status is -1 when the pipe or the spawn failed.
run_result run_program(const std::vector<std::string>& arguments)
{
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0)
        return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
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
    // rfind at position 0 checks that the output starts with the usage line; the text after it is
    // not compared.
    EXPECT_EQ(result.output.rfind("\nUSE: tonekit { /g  /p } [ /a] [/i<ins-files.ins>] <bank-file.bnk>", 0), 0u);
    // Through a pipe the message has no line end after it, unlike on a terminal.
    EXPECT_EQ(run_program({"/p", "/a"}).output, "\nNo Bank File specified.");
}

TEST(TonekitProgram, AddsThenExtractsWithStatusZero)
{
    temp_folder folder;
    write_instrument("PIANO.INS", 1);
    write_instrument("BASS.INS", 2);
    const run_result added = run_program({"/p", "/i*.INS", "B.BNK"});
    // Files are added in name order, not in the order they were written.
    EXPECT_EQ(added.output, "\nAdding 'BASS.INS'\nAdding 'PIANO.INS'");
    EXPECT_EQ(added.status, 0);

    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    // Extraction writes into the current folder, so the run goes from out with the bank one level
    // up.
    const run_result extracted = run_program({"/g", "../B.BNK"});
    EXPECT_EQ(extracted.output, "\nExtracting 'BASS.INS'. \nExtracting 'PIANO.INS'. ");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(read_file("PIANO.INS"), instrument_file_of(make_record(1)));
    std::filesystem::current_path("..");

    const run_result again = run_program({"/p", "B.BNK"});
    // /p without /a only makes a new bank, so an existing one is refused with the system's reason.
    EXPECT_EQ(again.output, "\nUnable to create new bank 'B.BNK': File exists.");
    EXPECT_EQ(again.status, 1);
}

TEST(TonekitProgram, ASecondRunWaitsForTheFirstAndKeepsBothRunsSounds)
{
    temp_folder folder;
    {
        open_bank bank;
        ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
        ASSERT_EQ(bank_write_timbre("FIRST", make_record(1), bank), bank_ok);
        bank_close(bank);
    }
    write_instrument("NEW.INS", 2);
    // The test plays the other run: it holds the bank and takes its copy, then
    // stores one more sound in the copy and puts it in the bank's place before
    // letting go.
    const int held = ::open("B.BNK", O_RDONLY | O_CLOEXEC);
    // The test's exclusive flock keeps the spawned run waiting at the bank.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::filesystem::copy_file("B.BNK", "other.tmp");
    started_program second = start_program({"/p", "/a", "B.BNK"});
    // The pause gives the run time to reach the lock before the bank changes.
    pause_ms(300);
    {
        open_bank bank;
        ASSERT_EQ(bank_open("other.tmp", 1, bank), bank_ok);
        ASSERT_EQ(bank_write_timbre("OTHER", make_record(3), bank), bank_ok);
        bank_close(bank);
    }
    // Replaces B.BNK with a new file while the lock is still held on the old one. The result must
    // keep OTHER as well as the run's own NEW, so the run works on the bank as renamed in.
    std::filesystem::rename("other.tmp", "B.BNK");
    ::close(held);
    const run_result result = finish_program(second);
    EXPECT_EQ(result.output, "\nAdding 'NEW.INS'");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(names_in("B.BNK"), (std::vector<std::string>{"FIRST", "NEW", "OTHER"}));
}

TEST(TonekitProgram, ASignalLeavesNeitherAWorkingCopyNorAHalfMadeBank)
{
    temp_folder folder;
    // More messages than a pipe holds: the run stops at its output, with the
    // working copy open, until the signal comes.
    for (int i = 0; i < 4000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "I%04d.INS", i);
        write_instrument(name, static_cast<uint8_t>(i));
    }
    const std::vector<std::string> instruments = folder.names();
    // Each signal gets a new run. After each, the folder must be back to the instrument files
    // alone, with no bank and no working copy.
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE};
    for (const int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        started_program run = start_program({"/p", "B.BNK"});
        // Waits up to 5000 ms, in 5 ms steps, for the run to create its working copy.
        for (int waited = 0; waited < 5000 && !has_working_copy(folder); waited += 5)
            pause_ms(5);
        ASSERT_TRUE(has_working_copy(folder));
        // SIGPIPE comes from the run's own next write, not from kill.
        if (signal_number == SIGPIPE) {
            ::close(run.output);  // the next message meets a pipe nobody reads
            run.output = -1;
        } else {
            ::kill(run.child, signal_number);
        }
        int ended_by = 0;
        finish_program(run, &ended_by);
        // The wait status must show that this same signal ended the run, not a normal exit.
        EXPECT_EQ(ended_by, signal_number);
        EXPECT_EQ(folder.names(), instruments);
    }

    // Killed outright, a run making a new bank leaves only its working copy,
    // nothing under the bank's name; the next run in the folder removes the
    // copy and makes the bank.
    started_program killed = start_program({"/p", "/a", "B.BNK"});
    for (int waited = 0; waited < 5000 && !has_working_copy(folder); waited += 5)
        pause_ms(5);
    ::kill(killed.child, SIGKILL);
    finish_program(killed);
    ASSERT_TRUE(has_working_copy(folder));
    EXPECT_FALSE(std::filesystem::exists("B.BNK"));
    // /iNONE matches nothing, so this run only removes the leftover copy and makes an empty bank.
    const run_result next = run_program({"/p", "/iNONE", "B.BNK"});
    EXPECT_EQ(next.output, "\nNo instrument file matches 'NONE'.");
    EXPECT_EQ(next.status, 0);
    EXPECT_FALSE(has_working_copy(folder));
    // 28 bytes is the size of an empty bank, as the misuse tests also expect.
    EXPECT_EQ(read_file("B.BNK").size(), 28u);
}

TEST(TonekitProgram, OnATerminalTheLastLineIsEnded)
{
    int terminal = -1;
    // forkpty gives the child a pseudo-terminal as its standard streams, and the test reads the
    // other side.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0) << "no pseudo-terminal";
    if (child == 0) {
        execl(TONEKIT_PROGRAM, TONEKIT_PROGRAM, "/p", "/a", static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(127);
    }
    std::string output;
    char buffer[256];
    // Reads until nothing comes for 5 seconds or a read fails or returns nothing.
    for (;;) {
        pollfd readable{terminal, POLLIN, 0};
        if (poll(&readable, 1, 5000) <= 0)
            break;
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        output.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ::close(terminal);
    // The terminal turns each line feed into a carriage return and line feed. The closing pair
    // shows that on a terminal the last line is ended, which pipe output never is.
    EXPECT_EQ(output, "\r\nNo Bank File specified.\r\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
