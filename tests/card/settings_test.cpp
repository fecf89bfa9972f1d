// The VELTO_* settings the card takes from the environment.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "card/card_settings.h"

namespace {
// Nanoseconds in a second, the unit of stop_after_ns.
constexpr uint64_t second = 1'000'000'000;

using settings_map = std::map<std::string, std::string>;

// Serves settings from a map in place of the process environment. The returned lookup captures
// this, so the object must outlive every call. The tests build it as a temporary within the
// card_settings_read call, and it lives until that full expression ends.
class environment {
public:
    explicit environment(settings_map values) : values(std::move(values)) {}
    setting_lookup lookup() const
    {
        return [this](const char* name) -> const char* {
            const auto found = values.find(name);
            // An unset name gives nullptr. The returned pointer stays valid while the map is
            // unchanged.
            return found == values.end() ? nullptr : found->second.c_str();
        };
    }

private:
    std::map<std::string, std::string> values;
};

// With an empty map: card emulated, port 0x388, no audio or capture path, and not unattended.
TEST(card_settings, defaults_when_nothing_is_set)
{
    card_settings settings;
    std::string error;
    ASSERT_TRUE(card_settings_read(environment(settings_map{}).lookup(), settings, error));
    EXPECT_EQ(settings.card, card_kind::emulated);
    EXPECT_EQ(settings.port, 0x388);
    EXPECT_TRUE(settings.audio.empty());
    EXPECT_TRUE(settings.capture_path.empty());
    EXPECT_FALSE(settings.unattended);
}

TEST(card_settings, accepted_values)
{
    struct accepted_case {
        const char* name;
        const char* value;
        card_kind card;
        uint16_t port;
        uint64_t stop_after_ns;
    };
    // The port is read as hex with or without 0x, so "220" is 0x220. The stop time is decimal
    // seconds turned into nanoseconds: "2.5" gives 2'500'000'000 and "0.000000001" gives 1.
    const accepted_case cases[] = {
        {"VELTO_CARD", "emulated", card_kind::emulated, 0x388, 0},
        {"VELTO_CARD", "none", card_kind::none, 0x388, 0},
        {"VELTO_CARD", "hardware", card_kind::hardware, 0x388, 0},
        {"VELTO_CARD", "opl2board:/dev/ttyUSB0", card_kind::board, 0x388, 0},
        {"VELTO_CARD", "alsa:hw:1,0", card_kind::board, 0x388, 0},
        {"VELTO_CARD", "", card_kind::emulated, 0x388, 0},
        {"VELTO_CARD_PORT", "220", card_kind::emulated, 0x220, 0},
        {"VELTO_CARD_PORT", "2a0", card_kind::emulated, 0x2A0, 0},
        {"VELTO_CARD_PORT", "0x38A", card_kind::emulated, 0x38A, 0},
        {"VELTO_CARD_PORT", "0", card_kind::emulated, 0, 0},
        {"VELTO_CARD_PORT", "FFFE", card_kind::emulated, 0xFFFE, 0},
        {"VELTO_STOP_AFTER", "3", card_kind::emulated, 0x388, 3 * second},
        {"VELTO_STOP_AFTER", "2.5", card_kind::emulated, 0x388, 2'500'000'000},
        {"VELTO_STOP_AFTER", "0.000000001", card_kind::emulated, 0x388, 1},
        {"VELTO_STOP_AFTER", ".25", card_kind::emulated, 0x388, 250'000'000},
        {"VELTO_STOP_AFTER", "0", card_kind::emulated, 0x388, 0},
        // Empty is unset, as for every setting: an attended run.
        {"VELTO_STOP_AFTER", "", card_kind::emulated, 0x388, 0},
    };
    for (const auto& c : cases) {
        card_settings settings;
        std::string error;
        ASSERT_TRUE(card_settings_read(environment(settings_map{{c.name, c.value}}).lookup(), settings, error))
            << c.name << "=" << c.value << ": " << error;
        EXPECT_EQ(settings.card, c.card) << c.name << "=" << c.value;
        EXPECT_EQ(settings.port, c.port) << c.name << "=" << c.value;
        EXPECT_EQ(settings.stop_after_ns, c.stop_after_ns) << c.name << "=" << c.value;
        // Any non-empty VELTO_STOP_AFTER sets unattended, "0" included. No other setting here sets
        // it.
        EXPECT_EQ(settings.unattended, std::string(c.name) == "VELTO_STOP_AFTER" && c.value[0] != '\0')
            << c.name << "=" << c.value;
    }
}

TEST(card_settings, malformed_values_name_the_variable)
{
    struct refused_case { const char* name; const char* value; };
    // Card names and prefixes are matched exactly and are case sensitive. The port must stay below
    // 0xFFFF, with no sign, suffix, leading space or bare 0x. The stop time takes no exponent,
    // unit, sign or second dot, and a value that overflows is refused.
    const refused_case cases[] = {
        {"VELTO_CARD", "emulator"}, {"VELTO_CARD", "NONE"}, {"VELTO_CARD", "none "},
        {"VELTO_CARD", "opl2board"}, {"VELTO_CARD", "opl3duo:"}, {"VELTO_CARD", "alsa:hw:0"},
        {"VELTO_CARD", "opl9:/dev/ttyS0"},
        {"VELTO_CARD_PORT", "zz"}, {"VELTO_CARD_PORT", "388h"}, {"VELTO_CARD_PORT", "-388"},
        {"VELTO_CARD_PORT", "10000"}, {"VELTO_CARD_PORT", "FFFF"}, {"VELTO_CARD_PORT", "0x"},
        {"VELTO_CARD_PORT", " 388"},
        {"VELTO_STOP_AFTER", "."}, {"VELTO_STOP_AFTER", "-1"},
        {"VELTO_STOP_AFTER", "1e3"}, {"VELTO_STOP_AFTER", "3s"}, {"VELTO_STOP_AFTER", "1.2.3"},
        {"VELTO_STOP_AFTER", "inf"}, {"VELTO_STOP_AFTER", "nan"},
        {"VELTO_STOP_AFTER", "99999999999999999999999"},
    };
    for (const auto& c : cases) {
        card_settings settings;
        std::string error;
        EXPECT_FALSE(card_settings_read(environment(settings_map{{c.name, c.value}}).lookup(), settings, error))
            << c.name << "=" << c.value;
        // Every refusal leaves an error message naming the variable that caused it.
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
    }
}

TEST(card_settings, audio_and_capture_pass_through)
{
    card_settings settings;
    std::string error;
    ASSERT_TRUE(card_settings_read(
        environment(settings_map{{"VELTO_AUDIO", "out.wav"}, {"VELTO_CAPTURE", "run.vgm"}}).lookup(), settings, error));
    EXPECT_EQ(settings.audio, "out.wav");
    EXPECT_EQ(settings.capture_path, "run.vgm");
}

TEST(card_settings, sound_and_capture_never_share_a_file)
{
    struct file_pair_case { const char* audio; const char* capture; bool accepted; };
    // Paths are compared after resolving "." and "..", so "./a.wav" and a /tmp/../tmp detour count
    // as the same file. Two "none" values pass, and so does "auto" beside a file. A refusal names
    // VELTO_CAPTURE.
    const file_pair_case cases[] = {
        {"a.wav", "a.wav", false},
        {"a.wav", "./a.wav", false},
        {"/tmp/../tmp/velto-same.wav", "/tmp/velto-same.wav", false},
        {"a.wav", "b.wav", true},
        {"none", "none", true},
        {"auto", "a.wav", true},
    };
    for (const auto& c : cases) {
        card_settings settings;
        std::string error;
        EXPECT_EQ(card_settings_read(
                      environment(settings_map{{"VELTO_AUDIO", c.audio}, {"VELTO_CAPTURE", c.capture}}).lookup(),
                      settings, error),
                  c.accepted)
            << c.audio << " " << c.capture;
        if (!c.accepted) {
            EXPECT_NE(error.find("VELTO_CAPTURE"), std::string::npos) << error;
        }
    }
}
}
