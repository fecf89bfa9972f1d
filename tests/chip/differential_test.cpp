// The fast chip model held against the plain reference model: random register
// traffic and the readers' fuzz corpora rendered by both must agree sample for
// sample, so a speed change to the fast model cannot quietly lose exactness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "capture/capture_formats.h"
#include "capture/chip_script.h"
#include "chip/opl2.h"
#include "tests/chip/reference_opl2.h"

namespace {

// What one model made of a script: the samples, and the status after each write.
struct rendering {
    std::vector<int16_t> samples;
    std::vector<uint8_t> status;
};

// Power-on, the /IC hold, then the script: the way veltoplay renders.
template <class Chip>
rendering render(const chip_script& script)
{
    auto chip = std::make_unique<Chip>();
    opl2_reset(*chip);
    opl2_generate(*chip, nullptr, 8);
    opl2_reset_pin(*chip);
    opl2_generate(*chip, nullptr, 6);
    rendering out;
    out.samples.reserve(script.total_samples);
    for (const chip_command& command : script.commands) {
        const size_t at = out.samples.size();
        out.samples.resize(at + command.wait_samples);
        opl2_generate(*chip, out.samples.data() + at, command.wait_samples);
        if (command.write) {
            opl2_write(*chip, command.reg, command.value);
            out.status.push_back(opl2_read_status(*chip));
        }
    }
    return out;
}

// Both models on one script; on a difference, names the first differing
// sample and the write that came last before it.
void expect_models_agree(const chip_script& script, const std::string& what)
{
    const rendering fast = render<opl2_chip>(script);
    const rendering reference = render<reference_opl2>(script);
    ASSERT_EQ(fast.samples.size(), reference.samples.size());
    size_t sample = 0;
    while (sample < fast.samples.size() && fast.samples[sample] == reference.samples[sample])
        ++sample;
    if (sample < fast.samples.size()) {
        // The last writes up to that sample, latest last.
        size_t at = 0;
        std::vector<std::string> writes;
        for (const chip_command& command : script.commands) {
            at += command.wait_samples;
            if (at > sample)
                break;
            if (command.write) {
                char text[48];
                snprintf(text, sizeof text, " 0x%02X=0x%02X at %zu", command.reg, command.value, at);
                writes.push_back(text);
            }
        }
        std::string recent;
        for (size_t i = writes.size() > 4 ? writes.size() - 4 : 0; i < writes.size(); ++i)
            recent += writes[i];
        ADD_FAILURE() << what << ": first differing sample " << sample << " (fast " << fast.samples[sample]
                      << ", reference " << reference.samples[sample] << "); last writes before it:" << recent;
    }
    EXPECT_EQ(fast.status, reference.status) << what << ": status after the writes";
}

// Random traffic: writes to every register group, valid and invalid offsets,
// at random times from one to a few hundred samples apart. Keys
// toggle, rhythm mode and drums switch, waveform select is enabled and
// disabled, timers run with CSM key pulses; test register bits come and go.
chip_script random_traffic(uint32_t seed, size_t writes)
{
    std::mt19937 rng(seed);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    chip_script script;
    auto write = [&](uint32_t wait, uint8_t reg, uint8_t value) {
        script.commands.push_back({wait, reg, value, true});
        script.total_samples += wait;
    };
    write(0, 0x01, 0x20);  // waveform select on
    for (size_t i = 0; i < writes; ++i) {
        // At least a sample apart: the chip needs 84 clocks after a data
        // write before the next, and what it does with less is a bus race.
        const uint32_t wait = 1 + (below(4) == 0 ? below(300) : below(5));
        const uint32_t pick = below(100);
        uint8_t reg, value = static_cast<uint8_t>(rng());
        if (pick < 60) {
            static constexpr uint8_t groups[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
            reg = static_cast<uint8_t>(groups[below(5)] + below(24));  // offsets 22, 23 address no slot
            if ((reg & 0xE0) == 0x40 && below(2))
                value &= 0xCF;  // louder notes more often
        } else if (pick < 88) {
            static constexpr uint8_t groups[] = {0xA0, 0xB0, 0xC0};
            reg = static_cast<uint8_t>(groups[below(3)] + below(16));  // aliases and holes included
        } else if (pick < 93) {
            reg = 0xBD;
        } else if (pick < 95) {
            reg = 0x08;
        } else if (pick < 98) {
            static constexpr uint8_t timer_regs[] = {0x02, 0x03, 0x04};
            reg = timer_regs[below(3)];
        } else {
            // Test register: waveform select, envelope bypass, phase hold,
            // fast LFO and timers, LFO reset; mostly back to plain.
            reg = 0x01;
            if (below(3))
                value &= 0x20;
        }
        write(wait, reg, value);
    }
    script.commands.push_back({2000, 0, 0, false});
    script.total_samples += 2000;
    return script;
}

TEST(chip_differential, random_register_traffic)
{
    for (uint32_t seed = 1; seed <= 6; ++seed)
        expect_models_agree(random_traffic(seed, 3000), "seed " + std::to_string(seed));
}

// Every entry of a reader's fuzz corpus that the reader accepts, played
// through both models (at most a minute of each).
template <class Reader>
size_t play_corpus(const std::filesystem::path& folder, Reader read)
{
    size_t played = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        chip_script script;
        std::string error;
        if (!read(entry.path().string(), data, script, error))
            continue;
        chip_script capped;
        for (const chip_command& command : script.commands) {
            if (capped.total_samples + command.wait_samples > 60 * opl2_sample_rate)
                break;
            capped.commands.push_back(command);
            capped.total_samples += command.wait_samples;
        }
        expect_models_agree(capped, entry.path().filename().string());
        ++played;
    }
    return played;
}

TEST(chip_differential, fuzz_corpora_of_the_readers)
{
    EXPECT_GT(play_corpus(VELTO_FUZZ_CORPUS "/reglog", read_register_log), 0u);
    EXPECT_GT(play_corpus(VELTO_FUZZ_CORPUS "/vgm", read_vgm), 0u);
    EXPECT_GT(play_corpus(VELTO_FUZZ_CORPUS "/dro", read_dro), 0u);
    EXPECT_GT(play_corpus(VELTO_FUZZ_CORPUS "/imf",
                          [](const std::string& name, std::string_view data, chip_script& script, std::string& error) {
                              return read_imf(name, data, imf_default_tick_rate, script, error);
                          }),
              0u);
    EXPECT_GT(play_corpus(VELTO_FUZZ_CORPUS "/vgz",
                          [](const std::string& name, std::string_view data, chip_script& script, std::string& error) {
                              return read_capture(name, data, capture_options{}, script, error);
                          }),
              0u);
}

}  // namespace
