#pragma once
// A scratch folder and the environment that decides which live devices answer.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

class audio_scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/velto-audio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // No sound server: the socket named here does not exist.
        setenv("PULSE_SERVER", ("unix:" + (folder / "no-server").string()).c_str(), 1);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        unsetenv("PULSE_SERVER");
        unsetenv("ALSA_CONFIG_PATH");
    }

    // ALSA reads its whole configuration from this text alone.
    void use_alsa_config(const std::string& text)
    {
        const std::filesystem::path config = folder / "asound.conf";
        std::ofstream(config) << text;
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    }

    std::filesystem::path folder;
};

// A default device that takes every sample and plays none aloud.
inline const char* alsa_null_default = "pcm.!default { type null }\n";
// A default device that cannot be opened.
inline const char* alsa_missing_default = "pcm.!default { type hw card 99 }\n";
