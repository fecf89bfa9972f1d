// veltoplay as a program: exit status, messages, and the WAV it writes.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// status is the program's exit code, or -1 when popen failed or the program did not exit normally;
// output is stdout and stderr together.
struct run_result {
    int status;
    std::string output;
};

// Builds one shell command: the environment text first, which may hold assignments or statements
// such as trap and ulimit, then the program and its arguments. 2>&1 folds messages into the same
// pipe. The shell splits the arguments at spaces.
run_result run_veltoplay(const std::string& arguments, const std::string& environment = "")
{
    const std::string command = environment + " " + std::string(VELTOPLAY_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    run_result result{-1, {}};
    if (!pipe)
        return result;
    char buffer[256];
    // Reads until the program closes its output.
    while (fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    const int status = pclose(pipe);
    // A run ended by a signal counts as -1, so it can never match an expected exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Each test works in its own folder, named by the run's random seed and the test's name, and
// removed afterwards.
struct veltoplay_program : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("veltoplay_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Writes in binary so NUL bytes and escapes reach the file as given, replacing any file of
    // that name, and returns the full path.
    std::string write_file(const std::string& name, const std::string& contents)
    {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }
};

TEST_F(veltoplay_program, renders_a_log_into_a_wav_at_the_chip_rate)
{
    // The waits total 1 + 49716 + 100 samples. The frame count below must equal that sum exactly,
    // so the WAV holds one frame per chip sample with no resampling.
    const std::string log = write_file("tone.log",
                                       "w 23 21\nw 63 F0\nw 83 05\ns 1\nw A0 44\nw B0 32\ns 49716\nw B0 12\ns 100\n");
    const std::string wav = (dir / "tone.wav").string();
    const run_result result = run_veltoplay(log + " " + wav);
    ASSERT_EQ(result.status, 0) << result.output;
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 49716);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, 1 + 49716 + 100);
    std::vector<short> samples(static_cast<size_t>(info.frames));
    sf_read_short(file, samples.data(), info.frames);
    sf_close(file);
    short peak = 0;
    for (short v : samples)
        peak = std::max(peak, v);
    // Only a tone at a real level clears 3000; silence or a near-silent render stays under it.
    EXPECT_GT(peak, 3000);  // a full-level sine is there
}

struct failure_case {
    const char* name;
    std::string contents;
    const char* expected;
};

TEST_F(veltoplay_program, bad_input_names_the_place_and_fails)
{
    const failure_case cases[] = {
        {"bad.log", "w 20 01\ns 5\nw 20\n", "bad.log:3: 'w' needs"},
        {"bad.vgm", std::string("Vgm ") + std::string(60, '\0') + "\x5A\x20", "bad.vgm: offset 0x40: YM3812 write cut short"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_file(c.name, c.contents);
        const run_result result = run_veltoplay(path + " " + (dir / "out.wav").string());
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    }
}

TEST_F(veltoplay_program, missing_file_and_usage)
{
    // A missing input exits 1 and names the file. No arguments at all exits 2 and prints the
    // usage.
    const run_result missing = run_veltoplay((dir / "none.log").string() + " " + (dir / "out.wav").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("none.log"), std::string::npos) << missing.output;
    const run_result usage = run_veltoplay("");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("usage: veltoplay [--imf-rate HZ] FILE [OUT]"), std::string::npos) << usage.output;
}

TEST_F(veltoplay_program, unwritable_output_fails)
{
    const std::string log = write_file("ok.log", "s 10\n");
    // The output's parent folder does not exist, so the WAV cannot be created.
    const run_result result = run_veltoplay(log + " " + (dir / "no_such_dir" / "out.wav").string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("cannot create"), std::string::npos) << result.output;
}

// With no OUT argument the program plays live, and VELTO_AUDIO chooses where: "none" succeeds
// silently, while a name matching no device exits 1 with a message.
TEST_F(veltoplay_program, live_output_follows_the_audio_setting)
{
    const std::string log = write_file("ok.log", "s 10\n");
    const run_result none = run_veltoplay(log, "VELTO_AUDIO=none");
    EXPECT_EQ(none.status, 0) << none.output;
    const run_result unknown = run_veltoplay(log, "VELTO_AUDIO=bogus-device");
    EXPECT_EQ(unknown.status, 1) << unknown.output;
    EXPECT_FALSE(unknown.output.empty());
}

// A VGM 1.51 image: the header (YM3812 clock at 0x50, data from 0x80) and `data`.
std::string vgm_with(uint32_t ym3812_clock, const std::string& data)
{
    // The header is 0x80 bytes of zeros; put32 stores each field little-endian, one byte at a
    // time.
    std::string image(0x80, '\0');
    image.replace(0, 4, "Vgm ");
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<char>(value >> (8 * i));
    };
    // Version 1.51 is written as the BCD value 0x151.
    put32(0x08, 0x151);
    // The data offset field counts from its own position, so 0x80 - 0x34 = 0x4C places the data at
    // 0x80.
    put32(0x34, 0x80 - 0x34);
    put32(0x50, ym3812_clock);
    return image + data;
}

// status is the expected exit code. said must appear in the output and not_said must not; nullptr
// skips that check.
struct careless_case {
    const char* what;
    // Files of the case's folder, by name.
    std::vector<std::pair<std::string, std::string>> files;
    // "{}" stands for the case's folder.
    std::string arguments;
    // Settings, and for a full disk the shell's limits, in front of the command.
    std::string environment;
    int status;
    const char* said;
    const char* not_said;
};

// Replaces every "{}", so "{}/song.vgm {}/song.vgm" names the same file twice.
std::string in_folder(std::string text, const std::filesystem::path& folder)
{
    for (size_t at; (at = text.find("{}")) != std::string::npos;)
        text.replace(at, 2, folder.string());
    return text;
}

TEST_F(veltoplay_program, careless_and_hostile_runs_end_with_a_message_and_an_honest_status)
{
    // 0x5A writes 0x01 to register 0x20, 0x61 waits 0x0010 = 16 samples, and 0x66 ends the data.
    // The length 7 is given because the bytes hold a NUL.
    const std::string song = vgm_with(3579545, std::string("\x5A\x20\x01\x61\x10\x00\x66", 7));
    // Points PulseAudio at a unix socket path and ALSA's configuration at the case folder's
    // asound.conf, whose default names card 99.
    const std::string no_device = "PULSE_SERVER=unix:/nonexistent-velto ALSA_CONFIG_PATH={}/asound.conf";
    const careless_case cases[] = {
        {"the input is never written over", {{"song.vgm", song}}, "{}/song.vgm {}/song.vgm", "", 1,
         "is the file being played", nullptr},
        {"nor through the sound setting", {{"log.wav", "s 10\n"}}, "{}/log.wav", "VELTO_AUDIO={}/log.wav", 1,
         "is the file being played", nullptr},
        {"a folder is refused", {}, "{} {}/out.wav", "", 1, "is a folder", "terminate"},
        {"an endless input is cut off", {}, "/dev/zero {}/out.wav", "", 1, "larger than 64 MiB", "bad_alloc"},
        {"'none' in capitals plays silently", {{"ok.log", "s 10\n"}}, "{}/ok.log", "VELTO_AUDIO=NONE", 0,
         nullptr, nullptr},
        {"no device where none was named plays silently",
         {{"ok.log", "s 10\n"}, {"asound.conf", "pcm.!default { type hw card 99 }\n"}}, "{}/ok.log", no_device, 0,
         "playing silently", nullptr},
        {"the usage tells the register log's format", {}, "", "", 2, "hexadecimal without 0x", nullptr},
        {"and the chip's sample rate", {}, "", "", 2, "49,716 a second", nullptr},
        {"bytes of the file reach the terminal escaped", {{"esc.log", "w \x1b[2J 00\n"}}, "{}/esc.log {}/o.wav",
         "", 1, "register '\\x1B[2J' is not", "\x1b"},
        {"a huge word is cut short", {{"long.log", "w " + std::string(10'000'000, 'A') + " 00\n"}},
         "{}/long.log {}/o.wav", "", 1, "register 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA...' is not",
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"a VGM for other chips only is refused", {{"other.vgm", vgm_with(0, std::string("\x52\x28\xF0\x66", 4))}},
         "{}/other.vgm {}/o.wav", "", 1, "nothing for this chip", nullptr},
        {"YM3812 writes under a zero clock play with a warning", {{"zero.vgm", vgm_with(0, song.substr(0x80))}},
         "{}/zero.vgm {}/o.wav", "", 0, "no clock", nullptr},
        {"a WAV that fills the disk fails, named on the command line", {{"long.log", "w 20 01\ns 1000000\n"}},
         "{}/long.log {}/o.wav", "trap '' XFSZ; ulimit -f 16;", 1, "cannot write sound file", nullptr},
        {"or in the sound setting", {{"long.log", "w 20 01\ns 1000000\n"}}, "{}/long.log",
         "trap '' XFSZ; ulimit -f 16; VELTO_AUDIO={}/o.wav", 1, "cannot write sound file", nullptr},
    };
    // The cases share one detail: trap '' XFSZ makes the shell ignore SIGXFSZ. With ulimit -f
    // capping file size, an oversized write then fails with an error the program must report,
    // rather than killing it.
    for (const careless_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so files left by earlier cases cannot mask a
        // change.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const auto& [name, contents] : c.files)
            write_file(name, contents);
        const run_result result = run_veltoplay(in_folder(c.arguments, dir), in_folder(c.environment, dir));
        EXPECT_EQ(result.status, c.status) << result.output;
        if (c.said) {
            EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        }
        if (c.not_said) {
            EXPECT_EQ(result.output.find(c.not_said), std::string::npos) << result.output.substr(0, 400);
        }
        // Even a 10,000,000-letter word or an endless input must give a short message.
        EXPECT_LT(result.output.size(), 1000u);
        // Each file of the case is read back and must be unchanged, including one that the run
        // names as its output.
        for (const auto& [name, contents] : c.files) {
            std::ifstream in(dir / name, std::ios::binary);
            const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(now, contents) << name << " was changed";
        }
    }
}

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A short tune as a register log: a tone keyed, bent, keyed off, with waits
// long and short, and a timer write (which a DRO does not hold).
const char* const tune_log =
    "w 01 20\nw 20 21\nw 23 21\nw 43 00\nw 63 F0\nw 83 05\nw E3 01\nw A0 44\nw B0 32\n"
    "s 9000\nw A0 98\ns 7\nw 02 40\ns 12000\nw B0 12\ns 20000\n";

TEST_F(veltoplay_program, any_capture_becomes_any_other_and_reads_back)
{
    const std::string log = write_file("tune.log", tune_log);
    // log -> each kind -> log: the same writes in the same order; the DRO
    // without the timer write, which it cannot hold.
    const struct {
        const char* name;
        const char* note;  // said on the way, or nullptr
    } kinds[] = {{"tune.vgm", nullptr}, {"tune.dro", "1 writes to registers a DRO capture does not hold"},
                 {"tune.imf", nullptr}, {"copy.log", nullptr}};
    // Keeps only the register writes ("w " lines). Waits are left out of the comparison because
    // their text can change with a format's timing resolution.
    auto writes_in = [](const std::string& text) {
        std::vector<std::string> writes;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("w ", 0) == 0)
                writes.push_back(line);
        return writes;
    };
    const std::vector<std::string> all_writes = writes_in(tune_log);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const run_result made = run_veltoplay(log + " " + (dir / kind.name).string());
        ASSERT_EQ(made.status, 0) << made.output;
        // A kind with a note must say it; every other kind must print nothing at all.
        if (kind.note)
            EXPECT_NE(made.output.find(kind.note), std::string::npos) << made.output;
        else
            EXPECT_EQ(made.output, "");
        const run_result back = run_veltoplay((dir / kind.name).string() + " " + (dir / "back.log").string());
        ASSERT_EQ(back.status, 0) << back.output;
        std::vector<std::string> expected = all_writes;
        // The DRO drops the timer write to register 02, so that one line is removed from what must
        // come back.
        if (kind.note)
            std::erase(expected, "w 02 40");
        EXPECT_EQ(writes_in(read_bytes(dir / "back.log")), expected);
    }
    // The register log written is the same text whatever the kind read, to the
    // resolution of its timing: a log read and written again is unchanged.
    const run_result again = run_veltoplay((dir / "copy.log").string() + " " + (dir / "again.log").string());
    // copy.log is itself a log written by the program, so reading it and writing it again must
    // give the same bytes.
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(read_bytes(dir / "again.log"), read_bytes(dir / "copy.log"));
}

TEST_F(veltoplay_program, a_vgz_renders_the_same_wav_as_its_vgm)
{
    const std::string log = write_file("tune.log", tune_log);
    ASSERT_EQ(run_veltoplay(log + " " + (dir / "tune.vgm").string()).status, 0);
    // Paths are single-quoted for the shell; -c sends the compressed stream to stdout, which is
    // redirected into tune.vgz.
    const std::string gzip = "gzip -9 -c '" + (dir / "tune.vgm").string() + "' > '" + (dir / "tune.vgz").string() + "'";
    ASSERT_EQ(system(gzip.c_str()), 0);
    // 0x1F 0x8B are the first two bytes of every gzip stream.
    ASSERT_EQ(read_bytes(dir / "tune.vgz").substr(0, 2), "\x1F\x8B");
    // A .vgm that is gzip inside is read by its content as well.
    std::filesystem::copy_file(dir / "tune.vgz", dir / "packed.vgm");
    for (const char* name : {"tune.vgm", "tune.vgz", "packed.vgm"}) {
        SCOPED_TRACE(name);
        const run_result result = run_veltoplay((dir / name).string() + " " + (dir / (std::string(name) + ".wav")).string());
        ASSERT_EQ(result.status, 0) << result.output;
    }
    const std::string from_vgm = read_bytes(dir / "tune.vgm.wav");
    // The log's waits total 9000 + 7 + 12000 + 20000 = 41007 samples. At two bytes per 16-bit mono
    // frame, a whole render passes 80000 bytes.
    EXPECT_GT(from_vgm.size(), 2u * 40000);
    EXPECT_EQ(read_bytes(dir / "tune.vgz.wav"), from_vgm);
    EXPECT_EQ(read_bytes(dir / "packed.vgm.wav"), from_vgm);
}

TEST_F(veltoplay_program, the_imf_tick_rate_comes_from_the_option)
{
    // One unit that waits 560 ticks: one second at the default rate, two at 280 Hz.
    const std::string imf = write_file("one.imf", std::string("\x04\x00\x20\x01\x30\x02", 6));
    // The first two bytes give a data length of 4, and the one unit's last two bytes wait 0x0230 =
    // 560 ticks. At 280 Hz that is two seconds; at 700 Hz it is 0.8 s, or 39772.8 frames.
    const struct {
        const char* option;
        int frames;
    } rates[] = {{"", 49715}, {"--imf-rate 280 ", 2 * 49715}, {"--imf-rate 700 ", 39772}};
    for (const auto& rate : rates) {
        SCOPED_TRACE(rate.option);
        const run_result result = run_veltoplay(std::string(rate.option) + imf + " " + (dir / "one.wav").string());
        ASSERT_EQ(result.status, 0) << result.output;
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "one.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        sf_close(file);
        // The one-frame tolerance absorbs the fraction, as in 39772.8 above.
        EXPECT_NEAR(info.frames, rate.frames, 1);
    }
    // Refused with exit 2: zero, a word, a number with trailing letters, and 100001, which is
    // above the accepted range.
    for (const char* bad : {"--imf-rate 0", "--imf-rate fast", "--imf-rate 560x", "--imf-rate 100001"}) {
        const run_result result = run_veltoplay(std::string(bad) + " " + imf);
        EXPECT_EQ(result.status, 2) << bad;
        EXPECT_NE(result.output.find("give the IMF tick rate in Hz"), std::string::npos) << result.output;
    }
}

TEST_F(veltoplay_program, damaged_captures_of_every_kind_leave_nothing_behind)
{
    // long.imf declares 64 bytes of units but holds two. In cut.imf the unit at offset 4 has three
    // of its four bytes. cut.vgz is a gzip header followed by a stream cut short, so only the
    // start of its message is checked.
    const struct {
        const char* name;
        std::string contents;
        const char* said;
    } cases[] = {
        {"cut.dro", std::string("DBRAWOPL\x02\x00\x00\x00\x09\x00\x00\x00", 16), "cut.dro: offset 0x10: header cut short"},
        {"bank1.dro",
         std::string("DBRAWOPL\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x03\xB0\x20", 27),
         "bank1.dro: offset 0x19: the capture writes register 0x1B0"},
        {"cut.imf", std::string("\x00\x00\x00\x00\x20\x01\x30", 7), "cut.imf: offset 0x4: last unit cut short"},
        {"long.imf", std::string("\x40\x00\x20\x01", 4), "long.imf: offset 0x0: type-1 length 64 runs past"},
        {"cut.vgz", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x0B\x4B", 12),
         "cut.vgz: offset 0x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write_file(c.name, c.contents);
        // Every output kind must fail in the same way with the same message.
        for (const char* out : {"out.wav", "out.vgm", "out.log", "out.dro", "out.imf"}) {
            const run_result result = run_veltoplay((dir / c.name).string() + " " + (dir / out).string());
            EXPECT_EQ(result.status, 1) << out;
            EXPECT_NE(result.output.find(c.said), std::string::npos) << result.output;
        }
        // Only the input is there, unchanged.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
        EXPECT_EQ(read_bytes(dir / c.name), c.contents);
    }
    // An output kind that is not known is refused before anything is written.
    const std::string log = write_file("ok.log", "w 20 01\ns 10\n");
    const run_result unknown = run_veltoplay(log + " " + (dir / "out.mp3").string());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("unknown kind of output (.wav, .vgm, .log, .dro or .imf)"), std::string::npos)
        << unknown.output;
    // The unknown kind is rejected without creating out.mp3.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.mp3"));
}

TEST_F(veltoplay_program, a_failed_wav_leaves_no_part_behind)
{
    const std::string log = write_file("long.log", "w 20 01\ns 1000000\n");
    // The 16-block file limit stops the WAV partway through, and the ignored SIGXFSZ turns that
    // into a write error.
    const run_result result =
        run_veltoplay(log + " " + (dir / "o.wav").string(), "trap '' XFSZ; ulimit -f 16;");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.wav"));
    // The partly written WAV was removed, leaving only long.log.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

}  // namespace
