// veltotest run as a process on the host's card: its output and exit status, the
// register writes it leaves in a VGM capture, unattended runs that repeat byte for
// byte, and a run on a terminal stopped by a key or by SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/capture/vgm_parse.h"

extern char** environ;

namespace {
constexpr const char banner_start[] = "Velto Test Program V1.6";
// 5 BIOS ticks, one step of the built-in song, in 44,100 Hz samples.
constexpr double step_samples = 5 * 65536.0 / 1193182.0 * 44100.0;
constexpr double tick_samples = step_samples / 5;
// An unattended run's clock moves 1 ms per key test and per tick read.
constexpr double poll_slack_samples = 2 * 44.1 + 1;

using settings = std::map<std::string, std::string>;

std::string scratch_path(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("velto_run_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// The test's own environment without any VELTO_* setting, plus `extra`.
std::vector<std::string> environment_with(const settings& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, "VELTO_", 6) != 0)
            entries.emplace_back(*entry);
    for (const auto& [name, value] : extra)
        entries.push_back(name + "=" + value);
    return entries;
}

[[noreturn]] void exec_veltotest(const std::vector<std::string>& environment,
                                 const std::vector<std::string>& arguments = {})
{
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv{const_cast<char*>(VELTOTEST_PATH)};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execve(VELTOTEST_PATH, argv.data(), envp.data());
    _exit(127);
}

struct run_result {
    int exit_status = -1;   // -1 when ended by a signal
    int signal = 0;
    std::string output;
    std::string errors;     // standard error
};

// How a run is started beyond its settings.
struct run_options {
    std::vector<std::string> arguments;
    // Largest file the run may write, in bytes (0: no limit): a full disk.
    rlim_t file_size_limit = 0;
    // Ends the run with SIGTERM after this long (0: let it end by itself).
    int stop_after_ms = 0;
    // Standard input: these bytes, then its end (empty: /dev/null).
    std::string input;
};

std::string read_all(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(count));
    close(fd);
    return text;
}

// Runs veltotest with standard input from /dev/null and collects its output.
run_result run_veltotest(const settings& extra, const run_options& options = {})
{
    const auto environment = environment_with(extra);
    int output_pipe[2];
    int error_pipe[2];
    EXPECT_EQ(pipe(output_pipe), 0);
    EXPECT_EQ(pipe(error_pipe), 0);
    const pid_t child = fork();
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        int input_pipe[2];
        if (!options.input.empty() && pipe(input_pipe) == 0) {
            // Small enough for the pipe to hold it whole.
            if (write(input_pipe[1], options.input.data(), options.input.size()) < 0)
                _exit(126);
            close(input_pipe[1]);
            input = input_pipe[0];
        }
        dup2(input, STDIN_FILENO);
        dup2(output_pipe[1], STDOUT_FILENO);
        dup2(error_pipe[1], STDERR_FILENO);
        close(output_pipe[0]);
        close(error_pipe[0]);
        if (options.file_size_limit) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        exec_veltotest(environment, options.arguments);
    }
    close(output_pipe[1]);
    close(error_pipe[1]);
    if (options.stop_after_ms) {
        const timespec moment{options.stop_after_ms / 1000, (options.stop_after_ms % 1000) * 1'000'000L};
        nanosleep(&moment, nullptr);
        kill(child, SIGTERM);
    }
    run_result result;
    result.output = read_all(output_pipe[0]);
    result.errors = read_all(error_pipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status))
        result.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

TEST(veltotest_run, without_a_card_it_says_so_and_ends_with_status_1)
{
    const run_result run = run_veltotest(settings{{"VELTO_CARD", "none"}});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(first_line(run.output).rfind(banner_start, 0), 0u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.find('\n') + 1), "\nVelto board not found!\n");
}

TEST(veltotest_run, a_bad_setting_stops_it_before_the_banner)
{
    const char* refused[][2] = {{"VELTO_CARD", "gus"}, {"VELTO_CARD_PORT", "x"}, {"VELTO_STOP_AFTER", "-2"}};
    for (const auto& setting : refused) {
        const run_result run = run_veltotest({{setting[0], setting[1]}, {"VELTO_AUDIO", "none"}});
        EXPECT_EQ(run.exit_status, 1) << setting[0];
        EXPECT_EQ(run.output, "") << setting[0];
    }
}

// Slot register offsets of a voice's modulator; its carrier is 3 above.
uint8_t modulator_offset(unsigned voice)
{
    return static_cast<uint8_t>(voice % 3 + voice / 3 * 8);
}

bool is_key_on(const vgm_write& write)
{
    return write.reg >= 0xB0 && write.reg <= 0xB8 && (write.value & 0x20);
}

class unattended_run : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        capture_path = scratch_path("unattended.vgm");
        run = run_veltotest({{"VELTO_STOP_AFTER", "3"}, {"VELTO_AUDIO", "none"}, {"VELTO_CAPTURE", capture_path}});
        capture_bytes = read_file_bytes(capture_path);
        capture = vgm_parse(capture_bytes);
    }
    static void TearDownTestSuite() { std::filesystem::remove(capture_path); }

    static inline std::string capture_path;
    static inline run_result run;
    static inline std::vector<uint8_t> capture_bytes;
    static inline vgm_file capture;
};

TEST_F(unattended_run, plays_and_stops_by_itself_with_status_0)
{
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(first_line(run.output).rfind(banner_start, 0), 0u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.find('\n') + 1), "Press any key to stop.\n");
    ASSERT_EQ(capture.problem, "");
    EXPECT_EQ(capture.version, 0x151u);
    EXPECT_EQ(capture.ym3812_clock, 3579545u);
    EXPECT_EQ(capture.total_samples, capture.samples_at_end);
    // Three seconds of song, and the few moments it takes to silence the voices.
    EXPECT_GE(capture.total_samples, 3u * 44100);
    EXPECT_LT(capture.total_samples, 3u * 44100 + 4410);
}

TEST_F(unattended_run, capture_begins_with_the_probe_and_the_initialisation)
{
    const std::vector<std::pair<uint8_t, uint8_t>> probe = {
        {0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF}, {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}};
    ASSERT_GT(capture.writes.size(), probe.size() + 246);
    for (size_t i = 0; i < probe.size(); ++i) {
        EXPECT_EQ(capture.writes[i].reg, probe[i].first) << i;
        EXPECT_EQ(capture.writes[i].value, probe[i].second) << i;
    }
    for (unsigned reg = 0x01; reg <= 0xF5; ++reg) {
        const vgm_write& write = capture.writes[probe.size() + reg - 1];
        EXPECT_EQ(write.reg, reg);
        EXPECT_EQ(write.value, 0) << std::hex << reg;
    }
    const vgm_write& timer_control = capture.writes[probe.size() + 0xF5];
    EXPECT_EQ(timer_control.reg, 0x04);
    EXPECT_EQ(timer_control.value, 6);
    // Each write takes 43 bus cycles of 1 us: the probe and initialisation take ~11 ms.
    EXPECT_LT(timer_control.sample, 44100u * 15 / 1000);
}

TEST_F(unattended_run, song_timbre_is_loaded_before_the_first_note)
{
    size_t first_key_on = 0;
    while (first_key_on < capture.writes.size() && !is_key_on(capture.writes[first_key_on]))
        ++first_key_on;
    ASSERT_LT(first_key_on, capture.writes.size());
    std::map<uint8_t, uint8_t> registers;
    for (size_t i = 0; i < first_key_on; ++i)
        registers[capture.writes[i].reg] = capture.writes[i].value;
    // The song's timbre: modulator vibrato and multiple 1, attack 15 decay 2,
    // sustain 5 release 1; carrier rate scaling and multiple 3, sustain 15 release 1.
    for (unsigned voice = 0; voice < 9; ++voice) {
        const uint8_t modulator = modulator_offset(voice);
        const uint8_t carrier = static_cast<uint8_t>(modulator + 3);
        EXPECT_EQ(registers[0x20 + modulator], 0x41) << "voice " << voice;
        EXPECT_EQ(registers[0x60 + modulator], 0xF2) << "voice " << voice;
        EXPECT_EQ(registers[0x80 + modulator], 0x51) << "voice " << voice;
        EXPECT_EQ(registers[0x20 + carrier], 0x13) << "voice " << voice;
        EXPECT_EQ(registers[0x60 + carrier], 0xF2) << "voice " << voice;
        EXPECT_EQ(registers[0x80 + carrier], 0xF1) << "voice " << voice;
    }
    // The first notes: channels 0 and 5 together.
    EXPECT_EQ(capture.writes[first_key_on].reg, 0xB0);
    size_t second = first_key_on + 1;
    while (!is_key_on(capture.writes[second]))
        ++second;
    EXPECT_EQ(capture.writes[second].reg, 0xB5);
    EXPECT_LT(capture.writes[second].sample - capture.writes[first_key_on].sample, 44u);
}

TEST_F(unattended_run, notes_start_on_the_steps_of_five_ticks)
{
    // Key-ons of one step come within a millisecond or two of each other; steps are
    // 5 ticks apart, the first wait lasting between 4 and 5 ticks.
    std::vector<uint64_t> steps;
    for (const vgm_write& write : capture.writes)
        if (is_key_on(write) && (steps.empty() || write.sample - steps.back() > step_samples / 2))
            steps.push_back(write.sample);
    // Not every step starts a note; three seconds hold eleven steps.
    ASSERT_GE(steps.size(), 6u);
    const double first_wait = static_cast<double>(steps[1] - steps[0]);
    EXPECT_GE(first_wait, step_samples - tick_samples - poll_slack_samples);
    EXPECT_LE(first_wait, step_samples + poll_slack_samples);
    for (size_t i = 2; i < steps.size(); ++i) {
        const double since_second = static_cast<double>(steps[i] - steps[1]);
        // Steps without a key-on are passed over: any whole number of steps will do.
        const double drift = since_second - std::round(since_second / step_samples) * step_samples;
        EXPECT_LE(std::abs(drift), poll_slack_samples) << "step " << i;
    }
}

TEST_F(unattended_run, every_voice_is_silenced_at_the_end)
{
    std::map<uint8_t, uint8_t> registers;
    for (const vgm_write& write : capture.writes)
        registers[write.reg] = write.value;
    for (unsigned voice = 0; voice < 9; ++voice) {
        const uint8_t carrier = static_cast<uint8_t>(modulator_offset(voice) + 3);
        EXPECT_EQ(registers[0xB0 + voice] & 0x20, 0) << "voice " << voice << " still keyed on";
        EXPECT_EQ(registers[0x40 + carrier] & 0x3F, 0x3F) << "voice " << voice << " carrier not at volume 0";
    }
}

TEST_F(unattended_run, runs_with_the_same_settings_are_identical)
{
    const std::string again_path = scratch_path("again.vgm");
    const run_result again =
        run_veltotest({{"VELTO_STOP_AFTER", "3"}, {"VELTO_AUDIO", "none"}, {"VELTO_CAPTURE", again_path}});
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_EQ(read_file_bytes(again_path), capture_bytes);
    std::filesystem::remove(again_path);

    const std::string wav_paths[] = {scratch_path("first.wav"), scratch_path("second.wav")};
    for (const auto& wav : wav_paths)
        EXPECT_EQ(run_veltotest({{"VELTO_STOP_AFTER", "1.5"}, {"VELTO_AUDIO", wav}}).exit_status, 0);
    const auto first_wav = read_file_bytes(wav_paths[0]);
    EXPECT_GT(first_wav.size(), 44u + 2 * 49716);
    EXPECT_EQ(first_wav, read_file_bytes(wav_paths[1]));
    for (const auto& wav : wav_paths)
        std::filesystem::remove(wav);
}

// A run in real time on a terminal of its own (a pseudo-terminal).
class terminal_run {
public:
    explicit terminal_run(const settings& extra)
    {
        const auto environment = environment_with(extra);
        child = forkpty(&master, nullptr, nullptr, nullptr);
        if (child == 0)
            exec_veltotest(environment);
        // Keep the terminal open from this side too, to look at its modes after the program ends.
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        tcgetattr(terminal, &before);
    }
    ~terminal_run()
    {
        if (child > 0 && !ended) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(terminal);
        close(master);
    }

    // Reads the program's output until `text` has appeared or `timeout_ms` passed.
    bool wait_for_output(const std::string& text, int timeout_ms)
    {
        for (int waited = 0; output.find(text) == std::string::npos && waited < timeout_ms; waited += 10) {
            pollfd readable{master, POLLIN, 0};
            if (poll(&readable, 1, 10) > 0) {
                char buffer[256];
                const ssize_t count = read(master, buffer, sizeof buffer);
                if (count > 0)
                    output.append(buffer, static_cast<size_t>(count));
            }
        }
        return output.find(text) != std::string::npos;
    }

    // True once the terminal is in raw, unechoed mode (the program has looked for a key).
    bool wait_for_raw_mode(int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            termios now{};
            tcgetattr(terminal, &now);
            if (!(now.c_lflag & (ICANON | ECHO)))
                return true;
            wait_for_output("\x01", 10);  // keeps the terminal's output drained
        }
        return false;
    }

    bool modes_restored()
    {
        termios after{};
        tcgetattr(terminal, &after);
        return after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag;
    }

    int wait_status()
    {
        int status = 0;
        for (int waited = 0; waited < 5000; waited += 10) {
            wait_for_output("\x01", 10);
            if (waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                return status;
            }
        }
        return -1;
    }

    pid_t child = -1;
    int master = -1;
    int terminal = -1;
    termios before{};
    std::string output;
    bool ended = false;
};

TEST(veltotest_run, a_key_on_the_terminal_stops_the_song)
{
    terminal_run run(settings{{"VELTO_AUDIO", "none"}});
    ASSERT_GT(run.child, 0) << "no pseudo-terminal";
    ASSERT_TRUE(run.wait_for_output("Press any key to stop.", 5000)) << run.output;
    ASSERT_TRUE(run.wait_for_raw_mode(5000));
    // An arrow key: both of its codes are read, and the key is not echoed.
    ASSERT_EQ(write(run.master, "\x1b[A", 3), 3);
    const int status = run.wait_status();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(run.modes_restored());
    EXPECT_EQ(run.output.find("[A"), std::string::npos) << run.output;
}

TEST(veltotest_run, sigterm_restores_the_terminal_and_finishes_the_capture)
{
    const std::string path = scratch_path("terminated.vgm");
    {
        terminal_run run({{"VELTO_AUDIO", "none"}, {"VELTO_CAPTURE", path}});
        ASSERT_GT(run.child, 0) << "no pseudo-terminal";
        ASSERT_TRUE(run.wait_for_output("Press any key to stop.", 5000)) << run.output;
        ASSERT_TRUE(run.wait_for_raw_mode(5000));
        // Let the first notes play.
        timespec moment{0, 400'000'000};
        nanosleep(&moment, nullptr);
        kill(run.child, SIGTERM);
        const int status = run.wait_status();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_TRUE(run.modes_restored());
    }
    const vgm_file capture = vgm_parse(read_file_bytes(path));
    std::filesystem::remove(path);
    ASSERT_EQ(capture.problem, "");
    EXPECT_EQ(capture.total_samples, capture.samples_at_end);
    bool any_key_on = false;
    for (const vgm_write& write : capture.writes)
        any_key_on = any_key_on || is_key_on(write);
    EXPECT_TRUE(any_key_on);
    // It ran in real time, 0.4 s and more, and the capture went on to its end.
    EXPECT_GE(capture.total_samples, 44100u * 3 / 10);
}

struct careless_run_case {
    const char* what;
    settings extra;
    run_options options;
    int exit_status;   // -1: ended by SIGTERM from the test
    const char* said;  // on standard error
    // The file the run was to leave behind (capture or WAV), and whether it must read as a valid VGM.
    const char* file;
    bool valid_capture;
};

TEST(veltotest_run, careless_runs_say_what_is_wrong_and_end_with_an_honest_status)
{
    const std::string capture = scratch_path("full.vgm");
    const std::string wav = scratch_path("full.wav");
    const std::string shared = scratch_path("shared.wav");
    const careless_run_case cases[] = {
        {"the port probed is not where the emulated card sits", {{"VELTO_AUDIO", "none"}}, {{"/p220"}, 0, 0, ""}, 1,
         "the emulated card sits at port 388 (VELTO_CARD_PORT), not at 220", nullptr, false},
        {"no key can come from an ended input", {{"VELTO_AUDIO", "none"}}, {{}, 0, 1500, ""}, -1,
         "standard input has ended, so no key can stop the program; stop it with a signal", nullptr, false},
        {"a key read from the input before its end stops the run without that notice", {{"VELTO_AUDIO", "none"}},
         {{}, 0, 0, "x"}, 0, "", nullptr, false},
        {"an empty stop setting is no setting", {{"VELTO_AUDIO", "none"}, {"VELTO_STOP_AFTER", ""}}, {{}, 0, 1500, ""},
         -1, "Ctrl-C", nullptr, false},
        {"a capture that fills the disk still ends as a valid file",
         {{"VELTO_AUDIO", "none"}, {"VELTO_STOP_AFTER", "30"}, {"VELTO_CAPTURE", capture}}, {{}, 4096, 0, ""}, 1,
         "the capture is incomplete", capture.c_str(), true},
        {"a WAV that fills the disk fails the run",
         {{"VELTO_AUDIO", wav}, {"VELTO_STOP_AFTER", "3"}}, {{}, 65536, 0, ""}, 1, "cannot write sound file",
         wav.c_str(), false},
        {"sound and capture may not share a file",
         {{"VELTO_AUDIO", shared}, {"VELTO_CAPTURE", shared}, {"VELTO_STOP_AFTER", "1"}}, {}, 1,
         "VELTO_AUDIO and VELTO_CAPTURE both name", nullptr, false},
    };
    for (const careless_run_case& c : cases) {
        SCOPED_TRACE(c.what);
        const run_result run = run_veltotest(c.extra, c.options);
        if (c.exit_status < 0) {
            EXPECT_EQ(run.signal, SIGTERM) << run.errors;
        } else {
            EXPECT_EQ(run.exit_status, c.exit_status) << run.errors;
        }
        if (*c.said) {
            EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        } else {
            EXPECT_EQ(run.errors, "");
        }
        if (c.valid_capture) {
            const std::vector<uint8_t> bytes = read_file_bytes(c.file);
            EXPECT_LE(bytes.size(), 4096u);
            const vgm_file file = vgm_parse(bytes);
            EXPECT_EQ(file.problem, "");
            EXPECT_TRUE(file.ended);
            EXPECT_EQ(file.total_samples, file.samples_at_end);
            EXPECT_GT(file.writes.size(), 250u);
        }
        if (c.file)
            std::filesystem::remove(c.file);
    }
    EXPECT_FALSE(std::filesystem::exists(shared));
}

TEST(veltotest_run, every_signal_that_ends_it_restores_the_terminal)
{
    for (const int signal_number : {SIGUSR1, SIGALRM, SIGUSR2, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        terminal_run run(settings{{"VELTO_AUDIO", "none"}});
        ASSERT_GT(run.child, 0) << "no pseudo-terminal";
        ASSERT_TRUE(run.wait_for_output("Press any key to stop.", 5000)) << run.output;
        ASSERT_TRUE(run.wait_for_raw_mode(5000));
        kill(run.child, signal_number);
        const int status = run.wait_status();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_TRUE(run.modes_restored());
    }
}
}
