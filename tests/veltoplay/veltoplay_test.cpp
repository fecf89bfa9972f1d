// veltoplay as a program: exit status, messages, and the WAV it writes.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct run_result {
    int status;
    std::string output;
};

run_result run_veltoplay(const std::string& arguments, const std::string& environment = "")
{
    const std::string command = environment + " " + std::string(VELTOPLAY_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    run_result result{-1, {}};
    if (!pipe)
        return result;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        result.output += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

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
    std::string write_file(const std::string& name, const std::string& contents)
    {
        const std::filesystem::path path = dir / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }
};

TEST_F(veltoplay_program, renders_a_log_into_a_wav_at_the_chip_rate)
{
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
    const run_result missing = run_veltoplay((dir / "none.log").string() + " " + (dir / "out.wav").string());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("none.log"), std::string::npos) << missing.output;
    const run_result usage = run_veltoplay("");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("usage: veltoplay FILE [OUT.wav]"), std::string::npos) << usage.output;
}

TEST_F(veltoplay_program, unwritable_output_fails)
{
    const std::string log = write_file("ok.log", "s 10\n");
    const run_result result = run_veltoplay(log + " " + (dir / "no_such_dir" / "out.wav").string());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("cannot create"), std::string::npos) << result.output;
}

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
    std::string image(0x80, '\0');
    image.replace(0, 4, "Vgm ");
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<char>(value >> (8 * i));
    };
    put32(0x08, 0x151);
    put32(0x34, 0x80 - 0x34);
    put32(0x50, ym3812_clock);
    return image + data;
}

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

std::string in_folder(std::string text, const std::filesystem::path& folder)
{
    for (size_t at; (at = text.find("{}")) != std::string::npos;)
        text.replace(at, 2, folder.string());
    return text;
}

TEST_F(veltoplay_program, careless_and_hostile_runs_end_with_a_message_and_an_honest_status)
{
    const std::string song = vgm_with(3579545, std::string("\x5A\x20\x01\x61\x10\x00\x66", 7));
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
    for (const careless_case& c : cases) {
        SCOPED_TRACE(c.what);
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
        EXPECT_LT(result.output.size(), 1000u);
        for (const auto& [name, contents] : c.files) {
            std::ifstream in(dir / name, std::ios::binary);
            const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(now, contents) << name << " was changed";
        }
    }
}

}  // namespace
