// Every reference log rendered the way veltoplay renders it (power-on, the /IC
// hold, then the log) and held sample for sample against the real chip's
// recording of the same log, stored losslessly as FLAC next to it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "capture/chip_script.h"
#include "capture/render.h"
#include "chip/opl2.h"

namespace {

const std::filesystem::path golden_dir = VELTO_GOLDEN_DIR;

// Each log and what it exercises; every NAME.log in the folder is one of them.
struct reference_log {
    const char* name;
    double identical_percent;  // required; 100 but where the model still falls short
};
constexpr reference_log reference_logs[] = {
    {"p01_sine_a4", 100},              // one sine voice, key-on and release
    {"p02_waveforms", 100},            // the four waveforms and the waveform-enable bit
    {"p03_feedback", 100},             // modulator feedback 0..7
    {"p04_lfo", 100},                  // tremolo and vibrato at both depths
    {"p05_attack", 100},               // attack rates, instant attack
    {"p06_decay_release", 100},        // decay, sustain level, release rates
    {"p07_ksr_nts", 100},              // key scale rate and note select
    {"p08_ksl", 100},                  // key scale level
    {"p09_tl_sweep", 100},             // total level sweep
    {"p10_mult", 100},                 // frequency multiples
    {"p11_rhythm", 100},               // the five drums and the noise
    {"p12_retrigger", 100},            // key-on again while releasing
    {"p13_nine_channels", 100},        // nine voices summed
    {"p14_rewrites_in_release", 100},  // registers rewritten while others release; sums over full scale
    {"p15_piece12s", 100},             // a piece: bends, vibrato, LFO depth changes
    {"p16_chaos", 100},                // random writes to every sound register, keys toggling
    {"p17_rate_rewrites", 100},        // attack/decay rates rewritten on sounding notes
    {"p18_flag_rewrites", 100},        // tremolo, vibrato, envelope type, KSR, multiple rewritten
};

// The recordings run a fixed two samples ahead of the render: the render's
// sample t + 2 is the recording's sample t, in every log. Holding the offset
// exactly catches a model that moves its output by a sample.
constexpr size_t recording_lead = 2;

std::vector<int16_t> render_log(const std::filesystem::path& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    chip_script script;
    if (!file || !read_register_log(path.string(), text, script, error))
        return {};
    std::vector<int16_t> samples;
    samples.reserve(script.total_samples);
    render_script(script, [&](const int16_t* block, size_t count) { samples.insert(samples.end(), block, block + count); });
    return samples;
}

std::vector<int16_t> read_recording(const std::filesystem::path& path, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = sf_strerror(nullptr);
        return {};
    }
    std::vector<int16_t> samples;
    if (info.channels != 1 || info.samplerate != static_cast<int>(opl2_sample_rate)) {
        error = "not mono at the chip's rate";
    } else {
        samples.resize(static_cast<size_t>(info.frames));
        if (sf_readf_short(file, samples.data(), info.frames) != info.frames) {
            error = "short read";
            samples.clear();
        }
    }
    sf_close(file);
    return samples;
}

class chip_reference : public ::testing::TestWithParam<reference_log> {};

TEST_P(chip_reference, render_is_identical_to_the_recording)
{
    const std::string name = GetParam().name;
    std::string error;
    const std::vector<int16_t> recording = read_recording(golden_dir / (name + ".flac"), error);
    ASSERT_FALSE(recording.empty()) << name << ".flac: " << error;
    const std::vector<int16_t> render = render_log(golden_dir / (name + ".log"), error);
    ASSERT_FALSE(render.empty()) << name << ".log: " << error;
    ASSERT_EQ(render.size(), recording.size());

    for (size_t t = 0; t < recording_lead; ++t)
        EXPECT_EQ(render[t], 0) << "the render starts with silence before the recording's first sample";
    size_t identical = 0, first_difference = recording.size();
    for (size_t t = 0; t + recording_lead < render.size(); ++t) {
        if (recording[t] == render[t + recording_lead])
            ++identical;
        else if (first_difference == recording.size())
            first_difference = t;
    }
    const size_t compared = recording.size() - recording_lead;
    const double percent = 100.0 * static_cast<double>(identical) / static_cast<double>(compared);
    if (GetParam().identical_percent >= 100) {
        EXPECT_EQ(identical, compared) << name << ": " << percent << "% identical; first difference at recording sample "
                                       << first_difference << ": recorded " << recording[first_difference]
                                       << ", rendered " << render[first_difference + recording_lead];
    } else {
        EXPECT_GE(percent, GetParam().identical_percent)
            << name << ": first difference at recording sample " << first_difference;
    }
}

INSTANTIATE_TEST_SUITE_P(logs, chip_reference, ::testing::ValuesIn(reference_logs),
                         [](const ::testing::TestParamInfo<reference_log>& info) { return std::string(info.param.name); });

TEST(chip_reference_folder, every_log_has_a_case_and_a_recording)
{
    std::set<std::string> listed;
    for (const reference_log& log : reference_logs)
        listed.insert(log.name);
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(golden_dir))
        if (entry.path().extension() == ".log")
            found.insert(entry.path().stem().string());
    EXPECT_EQ(found, listed);
    for (const std::string& name : listed)
        EXPECT_TRUE(std::filesystem::exists(golden_dir / (name + ".flac"))) << name;
}

}  // namespace
