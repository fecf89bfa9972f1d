// veltoplay with instrument and bank files: the demo phrase rendered into a
// WAV file, a whole bank in name order, and the bad files it refuses.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/capture/vgm_parse.h"
#include "tests/veltoplay/audition_support.h"

namespace {

// The phrase as a listener times it: eight scale notes of 0.25 s, each
// followed by 0.05 s of silence, then the triad for 1 s and 0.5 s of release.
constexpr int scale_notes[] = {60, 62, 64, 65, 67, 69, 71, 72};
constexpr int triad_notes[] = {60, 64, 67};
constexpr double note_s = 0.25, step_s = 0.30, triad_at_s = 2.40, triad_s = 1.0, phrase_s = 3.9;
constexpr double pitch_share = 0.005;

struct run_result {
    int status;
    std::string out;  // standard output only
    std::string err;
};

run_result run_veltoplay(const std::string& arguments, const std::filesystem::path& dir,
                         const std::string& environment = "")
{
    const std::string err_path = (dir / "stderr.txt").string();
    const std::string command =
        environment + " " + std::string(VELTOPLAY_PATH) + " " + arguments + " </dev/null 2>" + err_path;
    run_result result{-1, {}, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        result.out += buffer;
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_path);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    return result;
}

struct audition : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("audition_test_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const char* name) const { return (dir / name).string(); }
};

// Checks the phrase that starts at `onset`: each scale note's pitch in the
// middle of its 0.25 s, and the triad's three pitches, all `multiple` times
// the notes' own.
void expect_phrase(const std::vector<double>& samples, size_t onset, int multiple)
{
    for (size_t i = 0; i < std::size(scale_notes); ++i) {
        const double start = step_s * static_cast<double>(i);
        const double heard = zero_crossing_pitch(window_of(samples, onset, start + 0.03, start + note_s - 0.03));
        const double expected = multiple * note_frequency(scale_notes[i]);
        EXPECT_TRUE(within(heard, expected, pitch_share))
            << "scale note " << i << ": heard " << heard << " Hz, expected " << expected << " Hz";
    }
    const auto chord = window_of(samples, onset, triad_at_s + 0.05, triad_at_s + triad_s - 0.05);
    const std::vector<double> heard = strongest_pitches(chord, 200.0 * multiple, 450.0 * multiple, 3);
    ASSERT_EQ(heard.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const double expected = multiple * note_frequency(triad_notes[i]);
        EXPECT_TRUE(within(heard[i], expected, pitch_share))
            << "triad note " << i << ": heard " << heard[i] << " Hz, expected " << expected << " Hz";
    }
}

TEST_F(audition, an_instrument_file_plays_the_demo_phrase_at_its_pitches)
{
    write_instrument_file(path("SINE.INS"), sine_instrument(1));
    const run_result result = run_veltoplay(path("SINE.INS") + " " + path("out.wav"), dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");  // a single instrument is not announced
    int rate = 0;
    const std::vector<double> samples = read_wav(path("out.wav"), &rate);
    EXPECT_EQ(rate, 49716);
    const size_t onset = onset_of(samples);
    ASSERT_LT(onset, samples.size()) << "the WAV is silent";
    // The first note is middle C.
    EXPECT_NEAR(zero_crossing_pitch(window_of(samples, onset, 0.03, 0.22)), 261.6, 261.6 * pitch_share);
    expect_phrase(samples, onset, 1);
    // The phrase ends with its release: the file lasts the phrase from the first note on.
    EXPECT_NEAR(static_cast<double>(samples.size() - onset) / chip_rate, phrase_s, 0.01);
    // In the gap between two scale notes the key is off: the sound has died away.
    const auto held = window_of(samples, onset, 0.10, 0.25);
    const auto released = window_of(samples, onset, 0.27, 0.295);
    double held_peak = 0, released_peak = 0;
    for (double v : held)
        held_peak = std::max(held_peak, fabs(v));
    for (double v : released)
        released_peak = std::max(released_peak, fabs(v));
    EXPECT_LT(released_peak, held_peak * 0.1);
}

TEST_F(audition, a_bank_without_a_name_announces_each_entry_in_name_order_before_its_phrase)
{
    // Added out of name order, and in mixed letter case.
    ASSERT_TRUE(write_bank(path("SET.BNK"), {{"ZETA", 1}, {"alpha", 2}, {"Mid", 3}}));
    const run_result result = run_veltoplay(path("SET.BNK") + " " + path("all.wav"), dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha\nMid\nZETA\n");
    const std::vector<double> samples = read_wav(path("all.wav"));
    const int multiples_in_name_order[] = {2, 3, 1};
    size_t onset = onset_of(samples);
    for (int multiple : multiples_in_name_order) {
        SCOPED_TRACE("phrase with multiple " + std::to_string(multiple));
        ASSERT_LT(onset, samples.size());
        expect_phrase(samples, onset, multiple);
        // The next phrase starts after this one's release, past the quiet tail.
        onset = onset_of(samples, onset + static_cast<size_t>((phrase_s - 0.02) * chip_rate));
    }
    EXPECT_EQ(onset, samples.size()) << "more sound after the third phrase";
}

TEST_F(audition, a_bank_with_a_name_plays_only_that_entry)
{
    ASSERT_TRUE(write_bank(path("SET.BNK"), {{"ZETA", 1}, {"alpha", 2}, {"Mid", 3}}));
    // Names compare as the bank compares them: letter case does not count.
    const run_result result = run_veltoplay(path("SET.BNK") + " MID " + path("mid.wav"), dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<double> samples = read_wav(path("mid.wav"));
    const size_t onset = onset_of(samples);
    ASSERT_LT(onset, samples.size());
    expect_phrase(samples, onset, 3);
    EXPECT_NEAR(static_cast<double>(samples.size() - onset) / chip_rate, phrase_s, 0.01);
}

TEST_F(audition, without_a_terminal_or_an_output_file_the_phrase_plays_on_the_card)
{
    write_instrument_file(path("SINE.INS"), sine_instrument(1));
    // An unattended run: virtual time, so the capture's times are exact.
    const run_result result = run_veltoplay(path("SINE.INS"), dir,
                                            "VELTO_STOP_AFTER=100 VELTO_AUDIO=none VELTO_CAPTURE=" + path("live.vgm"));
    ASSERT_EQ(result.status, 0) << result.err;
    const vgm_file capture = vgm_parse(read_file_bytes(path("live.vgm")));
    ASSERT_EQ(capture.problem, "");
    // Key-ons with their times from the first, and the MIDI note of their frequency.
    uint8_t registers[256] = {};
    std::vector<std::pair<double, int>> notes;
    for (const vgm_write& write : capture.writes) {
        const bool was_on = registers[write.reg] & 0x20;
        registers[write.reg] = write.value;
        if (write.reg < 0xB0 || write.reg > 0xB8 || was_on || !(write.value & 0x20))
            continue;
        const int fnum = (write.value & 0x03) << 8 | registers[0xA0 + write.reg - 0xB0];
        const double frequency = fnum * chip_rate / pow(2.0, 20 - ((write.value >> 2) & 0x07));
        notes.push_back({write.sample / 44100.0, static_cast<int>(lround(69 + 12 * log2(frequency / 440.0)))});
    }
    ASSERT_EQ(notes.size(), std::size(scale_notes) + std::size(triad_notes));
    for (size_t i = 0; i < notes.size(); ++i) {
        const bool in_scale = i < std::size(scale_notes);
        const double due = in_scale ? step_s * static_cast<double>(i) : triad_at_s;
        EXPECT_EQ(notes[i].second, in_scale ? scale_notes[i] : triad_notes[i - std::size(scale_notes)]) << i;
        EXPECT_NEAR(notes[i].first - notes[0].first, due, 0.002) << i;
    }
}

TEST_F(audition, bad_files_and_names_are_refused_with_a_message)
{
    ASSERT_TRUE(write_bank(path("GOOD.BNK"), {{"ONE", 1}, {"TWO", 2}}));
    write_instrument_file(path("FULL.INS"), sine_instrument(1));
    {
        // An instrument file cut short.
        std::ifstream full(path("FULL.INS"), std::ios::binary);
        std::string bytes(30, '\0');
        full.read(bytes.data(), 30);
        std::ofstream(path("CUT.INS"), std::ios::binary) << bytes;
    }
    {
        // A bank whose header lost its signature, and one whose first name
        // points past the timbre entries.
        std::ifstream good(path("GOOD.BNK"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(good)), std::istreambuf_iterator<char>());
        std::string unsigned_bank = bytes;
        unsigned_bank[2] = 'X';
        std::ofstream(path("NOSIG.BNK"), std::ios::binary) << unsigned_bank;
        std::string astray = bytes;
        astray[bank_first_offset] = '\xFF';
        astray[bank_first_offset + 1] = '\x7F';
        std::ofstream(path("ASTRAY.BNK"), std::ios::binary) << astray;
    }
    struct refusal {
        std::string arguments;
        const char* message;
    };
    const refusal cases[] = {
        {path("CUT.INS"), "CUT.INS is damaged"},
        {path("NOSIG.BNK"), "NOSIG.BNK is not a bank file or is damaged"},
        {path("ASTRAY.BNK"), "ASTRAY.BNK is damaged: name ONE points past the timbre entries"},
        {path("GOOD.BNK") + " THREE", "no instrument named THREE in"},
        {path("NONE.INS"), "cannot read"},
        {path("CUT.INS") + " " + path("out.wav"), "CUT.INS is damaged"},
        {path("GOOD.BNK") + " ONE " + path("GOOD.BNK"), "GOOD.BNK is the file being played"},
        {path("FULL.INS") + " " + path("FULL.INS"), "FULL.INS is the file being played"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.arguments);
        const run_result result = run_veltoplay(c.arguments, dir);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(std::string("veltoplay: ")), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
    // Nothing was written over the files played.
    EXPECT_EQ(std::filesystem::file_size(path("FULL.INS")), instrument_file_size);
    open_bank bank;
    ASSERT_EQ(bank_open(path("GOOD.BNK").c_str(), 0, bank), bank_ok);
    EXPECT_EQ(bank.header.used_count, 2);
    bank_close(bank);
}

}  // namespace
