// The full-screen keyboard driven through a pseudo-terminal: keys go in, the
// register writes come out in a VGM capture, and the terminal is left as it was
// found on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <math.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/capture/vgm_parse.h"
#include "tests/veltoplay/audition_support.h"

namespace {

// Keys as an xterm sends them while the program has its keypad switched on.
const std::string key_right = "\x1bOC";
const std::string key_down = "\x1bOB";
const std::string key_escape = "\x1b";
// What leaves the full screen on an xterm.
const std::string leave_full_screen = "\x1b[?1049l";
// The help line is drawn last: once it is there the screen is ready for keys.
const std::string screen_ready = "Esc or F10 quit";

class screen_run {
public:
    screen_run(const std::string& file, const std::string& capture, unsigned short columns, unsigned short rows)
    {
        winsize size{rows, columns, 0, 0};
        if (openpty(&master, &terminal, nullptr, nullptr, &size) != 0)
            return;
        // The modes the program finds, read before it can touch them.
        tcgetattr(terminal, &before);
        child = fork();
        if (child == 0) {
            close(master);
            login_tty(terminal);
            setenv("TERM", "xterm", 1);
            setenv("VELTO_CARD", "emulated", 1);
            setenv("VELTO_AUDIO", "none", 1);
            setenv("VELTO_CAPTURE", capture.c_str(), 1);
            unsetenv("VELTO_STOP_AFTER");
            execl(VELTOPLAY_PATH, "veltoplay", file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~screen_run()
    {
        if (child > 0 && !ended) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(terminal);
        close(master);
    }

    bool wait_for_output(const std::string& text, int timeout_ms)
    {
        for (int waited = 0; output.find(text) == std::string::npos && waited < timeout_ms; waited += 10)
            drain(10);
        return output.find(text) != std::string::npos;
    }

    // Sends one key and gives the program time to act on it.
    void press(const std::string& key, int settle_ms = 120)
    {
        ASSERT_EQ(write(master, key.data(), key.size()), static_cast<ssize_t>(key.size()));
        for (int waited = 0; waited < settle_ms; waited += 10)
            drain(10);
    }

    int wait_status()
    {
        int status = -1;
        for (int waited = 0; waited < 10000; waited += 10) {
            drain(10);
            if (waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                drain(50);
                return status;
            }
        }
        return -1;
    }

    bool modes_restored() const
    {
        termios after{};
        tcgetattr(terminal, &after);
        return after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag
               && after.c_oflag == before.c_oflag;
    }

    pid_t child = -1;
    std::string output;

private:
    void drain(int timeout_ms)
    {
        pollfd readable{master, POLLIN, 0};
        if (poll(&readable, 1, timeout_ms) > 0 && (readable.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t count = read(master, buffer, sizeof buffer);
            if (count > 0)
                output.append(buffer, static_cast<size_t>(count));
        }
    }

    int master = -1;
    int terminal = -1;
    termios before{};
    bool ended = false;
};

// A key-on seen in the capture: the channel, the MIDI note its frequency is
// nearest to, and the multiple its carrier held at that moment.
struct heard_note {
    int channel;
    int note;
    int carrier_multiple;
};

// Register offset of a channel's carrier: the chip's operator cells come in
// rows of three channels, eight offsets apart, carriers three above modulators.
int carrier_offset(int channel)
{
    return channel / 3 * 8 + channel % 3 + 3;
}

std::vector<heard_note> notes_in(const vgm_file& capture)
{
    uint8_t registers[256] = {};
    std::vector<heard_note> notes;
    for (const vgm_write& write : capture.writes) {
        const uint8_t before = registers[write.reg];
        registers[write.reg] = write.value;
        const bool key_on_register = write.reg >= 0xB0 && write.reg <= 0xB8;
        if (!key_on_register || !(write.value & 0x20) || (before & 0x20))
            continue;
        const int channel = write.reg - 0xB0;
        const int fnum = (write.value & 0x03) << 8 | registers[0xA0 + channel];
        const int block = (write.value >> 2) & 0x07;
        const double frequency = fnum * chip_rate / pow(2.0, 20 - block);
        const int note = static_cast<int>(lround(69 + 12 * log2(frequency / 440.0)));
        notes.push_back({channel, note, registers[0x20 + carrier_offset(channel)] & 0x0F});
    }
    return notes;
}

// Key-on and key-off moments of each channel, in order.
struct key_change {
    double seconds;
    int channel;
    bool on;
};

std::vector<key_change> key_changes_in(const vgm_file& capture)
{
    uint8_t registers[256] = {};
    std::vector<key_change> changes;
    for (const vgm_write& write : capture.writes) {
        const bool was_on = registers[write.reg] & 0x20;
        registers[write.reg] = write.value;
        if (write.reg >= 0xB0 && write.reg <= 0xB8 && was_on != static_cast<bool>(write.value & 0x20))
            changes.push_back({write.sample / 44100.0, write.reg - 0xB0, !was_on});
    }
    return changes;
}

struct keyboard_screen : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("keyboard_screen_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // Each sound tells itself by its carrier's multiple.
        ASSERT_TRUE(write_bank(path("SET.BNK"), {{"CELLO", 3}, {"APPLE", 1}, {"BELL", 2}}));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

TEST_F(keyboard_screen, keys_play_notes_of_the_chosen_instrument_and_quit_restores_the_terminal)
{
    screen_run run(path("SET.BNK"), path("keys.vgm"), 80, 24);
    ASSERT_TRUE(run.wait_for_output(screen_ready, 5000)) << run.output;
    EXPECT_NE(run.output.find("APPLE"), std::string::npos);
    run.press("z");          // C4 with the first instrument in name order
    run.press("q");          // C5
    run.press(key_right);    // an octave up
    run.press("z");          // C5
    run.press("q");          // C6
    run.press(key_down);     // the next instrument, BELL
    run.press("z");
    run.press("C");          // Shift and a first letter: CELLO
    run.press("z");
    run.press(key_escape, 0);
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(run.modes_restored());
    EXPECT_NE(run.output.rfind(leave_full_screen), std::string::npos);

    const vgm_file capture = vgm_parse(read_file_bytes(path("keys.vgm")));
    ASSERT_EQ(capture.problem, "");
    std::vector<heard_note> notes = notes_in(capture);
    std::vector<std::pair<int, int>> heard;
    for (const heard_note& note : notes)
        heard.push_back({note.note, note.carrier_multiple});
    const std::vector<std::pair<int, int>> expected = {{60, 1}, {72, 1}, {72, 1}, {84, 1}, {72, 2}, {72, 3}};
    EXPECT_EQ(heard, expected);
    // Each new key took the next voice, so a cut note's release rang on.
    for (size_t i = 1; i < notes.size() && i < 4; ++i)
        EXPECT_NE(notes[i].channel, notes[i - 1].channel);
}

// A terminal that reports key releases (CSI code ; modifiers : event u).
TEST_F(keyboard_screen, where_the_terminal_reports_releases_notes_hold_until_their_keys_come_up)
{
    screen_run run(path("SET.BNK"), path("held.vgm"), 80, 24);
    ASSERT_TRUE(run.wait_for_output("\x1b[?u", 5000)) << run.output;
    run.press("\x1b[?0u\x1b[?62;22c", 0);  // it knows the enhancement; its attributes end the answer
    ASSERT_TRUE(run.wait_for_output(screen_ready, 5000)) << run.output;
    EXPECT_NE(run.output.find("\x1b[>11u"), std::string::npos);
    run.press("\x1b[122u");             // Z down
    run.press("\x1b[113u", 800);        // Q down while Z is held, both held longer than a fixed note
    run.press("\x1b[122;1:2u");         // a repeat of Z changes nothing
    run.press("\x1b[122;1:3u");         // Z up
    run.press("\x1b[113;1:3u");         // Q up
    run.press("\x1b[27u", 0);           // Escape
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(run.modes_restored());
    // The keyboard mode is put back before the full screen is left.
    const size_t off = run.output.rfind("\x1b[<u");
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(off, run.output.rfind(leave_full_screen));

    const vgm_file capture = vgm_parse(read_file_bytes(path("held.vgm")));
    ASSERT_EQ(capture.problem, "");
    const std::vector<heard_note> notes = notes_in(capture);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].note, 60);
    EXPECT_EQ(notes[1].note, 72);
    ASSERT_NE(notes[0].channel, notes[1].channel);
    const std::vector<key_change> changes = key_changes_in(capture);
    ASSERT_EQ(changes.size(), 4u);
    // Z on, Q on, Z off, Q off: both sound together, each until its key comes up.
    EXPECT_TRUE(changes[0].on && changes[0].channel == notes[0].channel);
    EXPECT_TRUE(changes[1].on && changes[1].channel == notes[1].channel);
    EXPECT_TRUE(!changes[2].on && changes[2].channel == notes[0].channel);
    EXPECT_TRUE(!changes[3].on && changes[3].channel == notes[1].channel);
    EXPECT_GT(changes[2].seconds - changes[0].seconds, 0.8);
}

TEST_F(keyboard_screen, sigterm_leaves_the_terminal_as_it_was)
{
    screen_run run(path("SET.BNK"), path("term.vgm"), 80, 24);
    ASSERT_TRUE(run.wait_for_output(screen_ready, 5000)) << run.output;
    run.press("z");
    kill(run.child, SIGTERM);
    const int status = run.wait_status();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(run.modes_restored());
    EXPECT_NE(run.output.rfind(leave_full_screen), std::string::npos);
    // The capture was finished on the way out.
    EXPECT_EQ(vgm_parse(read_file_bytes(path("term.vgm"))).problem, "");
}

TEST_F(keyboard_screen, a_terminal_too_small_is_refused_and_left_as_it_was)
{
    screen_run run(path("SET.BNK"), path("small.vgm"), 40, 10);
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.output.find("veltoplay: the terminal is too small (40x10)"), std::string::npos) << run.output;
    EXPECT_TRUE(run.modes_restored());
}

TEST_F(keyboard_screen, a_damaged_bank_is_refused_before_the_screen_opens)
{
    std::ofstream(path("BAD.BNK"), std::ios::binary) << std::string(40, 'x');
    screen_run run(path("BAD.BNK"), path("bad.vgm"), 80, 24);
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.output.find("BAD.BNK is not a bank file or is damaged"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(leave_full_screen), std::string::npos);
    EXPECT_TRUE(run.modes_restored());
}

}  // namespace
