/*
 * Checks how audio_open reads its setting: each table row pairs a setting with an ALSA
 * configuration and names the expected outcome and a piece of the one-line message on standard
 * error. Silent and refused both return nullptr and differ only in audio_setting_failed; file and
 * live both return an output, told apart by live(). A last test shows that a failed setting does
 * not linger into the next open.
 */
#include <ostream>
#include <string>

#include "audio/audio_out.h"
#include "audio_test_env.h"

namespace {
enum class outcome { silent, file, live, refused };

struct setting_case {
    const char* setting;  // nullptr: the variable is unset; "@" stands for the scratch folder
    const char* alsa_config;
    outcome expected;
    const char* message_part;  // nullptr: nothing on standard error
};

// Rows cover names and extensions in any letter case, a path into a folder that does not exist,
// unset, empty and auto falling back to silence when ALSA's default cannot open, and pulse refused
// because SetUp points PULSE_SERVER at a socket that does not exist.
const setting_case setting_cases[] = {
    {"none", alsa_null_default, outcome::silent, nullptr},
    {"NONE", alsa_null_default, outcome::silent, nullptr},
    {"@/song.wav", alsa_missing_default, outcome::file, nullptr},
    {"@/SONG.Wav", alsa_missing_default, outcome::file, nullptr},
    {"@/missing-folder/song.wav", alsa_null_default, outcome::refused, "cannot create sound file"},
    {"@", alsa_null_default, outcome::refused, "not understood"},
    {"speakers", alsa_null_default, outcome::refused, "not understood"},
    {"song.wave", alsa_null_default, outcome::refused, "not understood"},
    {nullptr, alsa_missing_default, outcome::silent, "no sound device"},
    {"", alsa_missing_default, outcome::silent, "no sound device"},
    {"auto", alsa_missing_default, outcome::silent, "no sound device"},
    {"auto", alsa_null_default, outcome::live, nullptr},
    {"alsa", alsa_null_default, outcome::live, nullptr},
    {"alsa", alsa_missing_default, outcome::refused, "ALSA default device"},
    {"pulse", alsa_null_default, outcome::refused, "no sound server"},
};

class audio_open_settings : public audio_scratch,
                            public ::testing::WithParamInterface<setting_case> {};

TEST_P(audio_open_settings, open_what_the_setting_names)
{
    const setting_case& c = GetParam();
    use_alsa_config(c.alsa_config);
    std::string setting = c.setting ? c.setting : "";
    // A leading @ is replaced by the scratch folder, so "@/song.wav" becomes the folder path
    // followed by "/song.wav"; an unset row is passed as nullptr rather than as an empty string.
    if (!setting.empty() && setting[0] == '@')
        setting = folder.string() + setting.substr(1);

    ::testing::internal::CaptureStderr();
    auto out = audio_open(c.setting ? setting.c_str() : nullptr);
    const std::string message = ::testing::internal::GetCapturedStderr();

    switch (c.expected) {
    case outcome::silent:
    case outcome::refused:
        EXPECT_EQ(out, nullptr);
        // The flag is clear for silent and set for refused: it is what separates a deliberate or
        // fallback silence from a setting that could not be carried out.
        EXPECT_EQ(audio_setting_failed(), c.expected == outcome::refused);
        break;
    case outcome::file:
    case outcome::live:
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->live(), c.expected == outcome::live);
        EXPECT_FALSE(audio_setting_failed());
        out->finish();
        break;
    }
    if (c.message_part == nullptr) {
        EXPECT_EQ(message, "");
    } else {
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        // Exactly one line, whatever the libraries below had to say.
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
    }
}

// A row reads as its setting and ALSA's default device, e.g. "auto, null ALSA device".
void PrintTo(const setting_case& row, std::ostream* out)
{
    *out << (row.setting ? (*row.setting ? row.setting : "empty") : "unset") << ", "
         << (row.alsa_config == alsa_null_default ? "null" : "no") << " ALSA device";
}

INSTANTIATE_TEST_SUITE_P(settings, audio_open_settings, ::testing::ValuesIn(setting_cases));

TEST_F(audio_scratch, a_failed_setting_is_forgotten_by_the_next_open)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(audio_open("bogus"), nullptr);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(audio_setting_failed());
    // A valid setting that yields no output still clears the flag left by "bogus".
    EXPECT_EQ(audio_open("none"), nullptr);
    EXPECT_FALSE(audio_setting_failed());
}
}
