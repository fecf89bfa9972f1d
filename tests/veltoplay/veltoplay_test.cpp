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

}  // namespace
