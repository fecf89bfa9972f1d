// veltotest run as a process on each serial board, the board stood in by a
// pseudo-terminal whose other end is decoded here: the register stream the
// board gets is the run's VGM capture, write for write and in time, between a
// reset at start-up and the silencing at the end; killed mid-song the stream
// still ends silenced (SIGTERM), or the next run starts with a reset (SIGKILL).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/card/link_decoders.h"
#include "tests/capture/vgm_parse.h"

extern char** environ;

namespace {
constexpr uint64_t millisecond = 1'000'000;
// A pseudo-terminal takes bytes at once, so how far a write arrives from its
// place in the capture is the pacing's doing and the machine's scheduling.

struct pseudo_board {
    int master = -1;
    int slave = -1;
    std::string path;

    pseudo_board()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        path = ttyname(slave);
    }
    ~pseudo_board()
    {
        close(master);
        close(slave);
    }
};

struct board_run {
    int exit_status = -1;
    int signal = 0;
    std::string output;
    std::string errors;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> arrival_ns;
};

std::string scratch_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("velto_board_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Runs `program` (veltotest unless given) with `settings`; sends `stop_signal`
// after `stop_after_ms` when nonzero.
board_run run_veltotest_on(pseudo_board& board, const std::map<std::string, std::string>& settings,
                           int stop_signal = 0, int stop_after_ms = 0,
                           std::vector<std::string> command = {VELTOTEST_PATH})
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "VELTO_", 6) != 0)
            environment.emplace_back(*entry);
    for (const auto& [name, value] : settings)
        environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    board_run run;
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        const int no_input = open("/dev/null", O_RDONLY);
        dup2(no_input, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(board.master);
        close(board.slave);
        std::vector<char*> argv;
        for (auto& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    const uint64_t started = stand_in_clock_ns();
    bool signalled = stop_signal == 0;
    bool ended = false;
    int status = 0;
    uint64_t ended_at = 0;
    // Read until the child has ended and the line has been quiet for a while.
    for (;;) {
        pollfd watched[3] = {{board.master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        poll(watched, 3, 5);
        const uint64_t now = stand_in_clock_ns();
        char buffer[4096];
        if (watched[0].revents & POLLIN) {
            const ssize_t count = read(board.master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < count; ++i) {
                run.bytes.push_back(static_cast<uint8_t>(buffer[i]));
                run.arrival_ns.push_back(now);
            }
        }
        for (int i = 1; i < 3; ++i)
            if (watched[i].revents & (POLLIN | POLLHUP)) {
                const ssize_t count = read(watched[i].fd, buffer, sizeof buffer);
                if (count > 0)
                    (i == 1 ? run.output : run.errors).append(buffer, static_cast<size_t>(count));
            }
        if (!signalled && now - started >= static_cast<uint64_t>(stop_after_ms) * millisecond) {
            kill(child, stop_signal);
            signalled = true;
        }
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            ended_at = now;
        }
        if (ended && now - ended_at > 300 * millisecond && !(watched[0].revents & POLLIN))
            break;
        if (now - started > 60'000 * millisecond)
            break;
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (WIFEXITED(status))
        run.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

std::vector<decoded_write> decode(const char* kind, const std::vector<uint8_t>& bytes)
{
    const std::string name = kind;
    if (name == "opl2board")
        return decode_pairs(bytes);
    if (name == "opl3duo")
        return decode_framed(bytes);
    return decode_retrowave(bytes);
}

// Each decoded write's first byte on the line, for the serial protocols: pairs
// and frames have fixed sizes; a RetroWave batch arrives as one transfer, so
// its writes take the arrival of the transfer's last byte.
std::vector<uint64_t> write_arrivals(const char* kind, const board_run& run)
{
    std::vector<uint64_t> arrivals;
    const std::string name = kind;
    if (name == "opl2board") {
        for (size_t at = 0; at + 1 < run.bytes.size(); at += 2)
            arrivals.push_back(run.arrival_ns[at]);
    } else if (name == "opl3duo") {
        for (size_t at = 0; at < run.bytes.size(); ++at)
            if ((run.bytes[at] & 0x80) && at + 2 < run.bytes.size()) {
                arrivals.push_back(run.arrival_ns[at]);
                at += 2;
            }
    } else {
        size_t transfer_start = 0;
        for (size_t at = 0; at < run.bytes.size(); ++at) {
            if (run.bytes[at] != retrowave_release)
                continue;
            const std::vector<uint8_t> transfer(run.bytes.begin() + static_cast<long>(transfer_start),
                                                run.bytes.begin() + static_cast<long>(at) + 1);
            arrivals.insert(arrivals.end(), decode_retrowave(transfer).size(), run.arrival_ns[at]);
            transfer_start = at + 1;
        }
    }
    return arrivals;
}

// The length of a reset at `from`: the reset mark, or every register 01-F5 (and
// the second set, 105 last) cleared.
size_t reset_at(const std::vector<decoded_write>& writes, size_t from)
{
    if (from < writes.size() && writes[from].reset)
        return 1;
    size_t at = from;
    for (uint16_t reg = 0x01; reg <= 0xF5; ++reg, ++at)
        if (at >= writes.size() || writes[at] != decoded_write{reg, 0})
            return 0;
    for (uint16_t reg = 0x101; reg <= 0x1F5; ++reg)
        if (reg != 0x105 && (at >= writes.size() || writes[at++] != decoded_write{reg, 0}))
            return 0;
    return at < writes.size() && writes[at] == decoded_write{0x105, 0} ? at + 1 - from : 0;
}

// True when the stream ends with every voice keyed off and at full attenuation,
// then a reset.
bool ends_silenced_and_reset(const std::vector<decoded_write>& writes, std::string& why)
{
    uint8_t chip[0x100] = {};
    for (size_t i = 0; i < writes.size(); ++i) {
        const size_t reset = reset_at(writes, i);
        if (reset > 0 && i + reset == writes.size()) {
            for (unsigned channel = 0; channel < 9; ++channel)
                if (chip[0xB0 + channel] & 0x20) {
                    why = "channel " + std::to_string(channel) + " still keyed on";
                    return false;
                }
            for (const uint8_t offset : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21})
                if ((chip[0x40 + offset] & 0x3F) != 0x3F) {
                    why = "operator " + std::to_string(offset) + " not at full attenuation";
                    return false;
                }
            return true;
        }
        if (!writes[i].reset && writes[i].reg < 0x100)
            chip[writes[i].reg] = writes[i].value;
    }
    why = "no reset at the end";
    return false;
}

const char* const serial_boards[] = {"opl2board", "opl3duo", "retrowave"};

TEST(board_run, the_board_gets_the_captured_writes_in_order_and_in_time_between_reset_and_silence)
{
    for (const char* kind : serial_boards) {
        SCOPED_TRACE(kind);
        pseudo_board board;
        ASSERT_FALSE(board.path.empty());
        const std::string capture_path = scratch_path(std::string(kind) + ".vgm");
        const board_run run = run_veltotest_on(board, {{"VELTO_CARD", std::string(kind) + ":" + board.path},
                                                       {"VELTO_STOP_AFTER", "2"},
                                                       {"VELTO_AUDIO", "none"},
                                                       {"VELTO_CAPTURE", capture_path}});
        const vgm_file capture = vgm_parse(read_file_bytes(capture_path));
        std::filesystem::remove(capture_path);
        ASSERT_EQ(run.exit_status, 0) << run.errors;
        EXPECT_NE(run.output.find("Press any key to stop."), std::string::npos);
        // The probe found our shadow chip, not the board's: the program says so.
        EXPECT_NE(run.errors.find("cannot be read back"), std::string::npos) << run.errors;
        ASSERT_EQ(capture.problem, "");
        // Paced by the real clock: two seconds of song take two seconds.
        EXPECT_GE(run.arrival_ns.back() - run.arrival_ns.front(), 1900 * millisecond);

        const std::vector<decoded_write> writes = decode(kind, run.bytes);
        const size_t start = reset_at(writes, 0);
        ASSERT_GT(start, 0u) << "no reset at start-up";
        ASSERT_GE(writes.size(), start + capture.writes.size());
        for (size_t i = 0; i < capture.writes.size(); ++i) {
            ASSERT_EQ(writes[start + i], (decoded_write{capture.writes[i].reg, capture.writes[i].value}))
                << "write " << i;
        }
        std::string why;
        EXPECT_TRUE(ends_silenced_and_reset(writes, why)) << why;

        const std::vector<uint64_t> arrivals = write_arrivals(kind, run);
        ASSERT_EQ(arrivals.size(), writes.size());
        // Each write's arrival less its capture time; the moment the run's bus
        // time began is not seen from here, so the typical difference stands for it.
        std::vector<int64_t> offs;
        for (size_t i = 0; i < capture.writes.size(); ++i) {
            const auto captured = static_cast<int64_t>(capture.writes[i].sample * 1'000'000'000ull / 44100);
            offs.push_back(static_cast<int64_t>(arrivals[start + i] - arrivals[start]) - captured);
        }
        std::vector<int64_t> sorted = offs;
        std::sort(sorted.begin(), sorted.end());
        const int64_t origin = sorted[sorted.size() / 2];
        std::vector<int64_t> distances;
        for (const int64_t off : offs)
            distances.push_back(std::abs(off - origin));
        std::sort(distances.begin(), distances.end());
        // Most writes are within a fraction of a millisecond; the machine's
        // scheduler, when many programs share it, may hold back a batch (of the
        // program, the queue or this reader) now and then, for as long as it likes.
        EXPECT_LE(distances[distances.size() / 2], typical_timing_room_ns) << "half of the writes";
        EXPECT_LE(distances[distances.size() * 9 / 10], scheduling_room_ns) << "nine writes in ten";
    }
}

TEST(board_run, killed_mid_song_the_board_is_silenced_or_reset_by_the_next_run)
{
    for (const char* kind : serial_boards) {
        SCOPED_TRACE(kind);
        pseudo_board board;
        const std::map<std::string, std::string> settings = {{"VELTO_CARD", std::string(kind) + ":" + board.path},
                                                             {"VELTO_STOP_AFTER", "60"},
                                                             {"VELTO_AUDIO", "none"}};
        const board_run terminated = run_veltotest_on(board, settings, SIGTERM, 1500);
        EXPECT_EQ(terminated.signal, SIGTERM) << terminated.errors;
        std::string why;
        EXPECT_TRUE(ends_silenced_and_reset(decode(kind, terminated.bytes), why)) << why;

        const board_run killed = run_veltotest_on(board, settings, SIGKILL, 1500);
        EXPECT_EQ(killed.signal, SIGKILL);
        EXPECT_FALSE(ends_silenced_and_reset(decode(kind, killed.bytes), why)) << "a killed run silences nothing";
        const board_run next = run_veltotest_on(board, settings, SIGTERM, 500);
        EXPECT_GT(reset_at(decode(kind, next.bytes), 0), 0u) << "the next run starts with a reset";
    }
}
TEST(board_run, veltoplay_plays_a_register_log_on_the_board_at_its_times)
{
    const std::string log_path = scratch_path("two_notes.log");
    {
        std::ofstream log(log_path);
        // 4,972 samples at 49,716 Hz: 100 ms.
        log << "w 20 01\nw 43 00\nw A0 98\nw B0 31\ns 4972\nw B0 11\nw A1 44\nw B1 32\ns 4972\nw B1 12\n"
               "s 4972\n";
    }
    pseudo_board board;
    const board_run run = run_veltotest_on(board, {{"VELTO_CARD", "opl3duo:" + board.path}}, 0, 0,
                                           {VELTOPLAY_PATH, log_path});
    std::filesystem::remove(log_path);
    EXPECT_EQ(run.exit_status, 0) << run.errors;
    const std::vector<decoded_write> writes = decode("opl3duo", run.bytes);
    const size_t start = reset_at(writes, 0);
    ASSERT_GT(start, 0u);
    const std::vector<decoded_write> played = {{0x20, 0x01}, {0x43, 0x00}, {0xA0, 0x98}, {0xB0, 0x31},
                                               {0xB0, 0x11}, {0xA1, 0x44}, {0xB1, 0x32}, {0xB1, 0x12}};
    ASSERT_GE(writes.size(), start + played.size());
    EXPECT_EQ(std::vector<decoded_write>(writes.begin() + static_cast<long>(start),
                                         writes.begin() + static_cast<long>(start + played.size())),
              played);
    std::string why;
    EXPECT_TRUE(ends_silenced_and_reset(writes, why)) << why;
    const std::vector<uint64_t> arrivals = write_arrivals("opl3duo", run);
    const auto apart = static_cast<int64_t>(arrivals[start + 4] - arrivals[start + 3]);
    // Both arrivals are read here, by a process the scheduler may hold back too.
    EXPECT_LE(std::abs(apart - static_cast<int64_t>(100 * millisecond)), scheduling_room_ns);
    // The last note sounds its 100 ms before the silencing.
    EXPECT_GE(arrivals[start + played.size()] - arrivals[start + 6], 95 * millisecond);
}

TEST(board_run, veltoplay_stopped_by_a_signal_silences_and_resets_the_board)
{
    const std::string log_path = scratch_path("long_note.log");
    {
        std::ofstream log(log_path);
        log << "w 43 00\nw A0 98\nw B0 31\ns 497160\nw B0 11\n";  // a note held for 10 s
    }
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP}) {
        pseudo_board board;
        const board_run run = run_veltotest_on(board, {{"VELTO_CARD", "retrowave:" + board.path}}, stop_signal, 500,
                                               {VELTOPLAY_PATH, log_path});
        EXPECT_EQ(run.signal, stop_signal) << run.errors;
        const std::vector<decoded_write> writes = decode("retrowave", run.bytes);
        EXPECT_NE(std::find(writes.begin(), writes.end(), decoded_write{0xB0, 0x31}), writes.end());
        // Stopped at once, not after the note's ten seconds.
        EXPECT_LT(run.arrival_ns.back() - run.arrival_ns.front(), 3000 * millisecond);
        std::string why;
        EXPECT_TRUE(ends_silenced_and_reset(writes, why)) << stop_signal << ": " << why;
    }
    std::filesystem::remove(log_path);
}

TEST(board_run, a_board_that_is_not_there_stops_both_programs_with_status_1)
{
    pseudo_board board;
    for (const std::vector<std::string>& command : {std::vector<std::string>{VELTOTEST_PATH},
                                                    std::vector<std::string>{VELTOPLAY_PATH, "/dev/null"}}) {
        const board_run run =
            run_veltotest_on(board, {{"VELTO_CARD", "opl2board:/dev/ttyNOSUCH7"}, {"VELTO_AUDIO", "none"}}, 0, 0,
                             command);
        EXPECT_EQ(run.exit_status, 1) << command[0];
        EXPECT_NE(run.errors.find("VELTO_CARD=opl2board:/dev/ttyNOSUCH7: cannot open /dev/ttyNOSUCH7: no such device"),
                  std::string::npos)
            << run.errors;
    }
}
}  // namespace
