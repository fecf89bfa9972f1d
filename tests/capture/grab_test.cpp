// Grabbing instruments from register traffic: what counts as a key-on, which
// sounds are one instrument, how drums are told apart and how they are named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/grab.h"

namespace {

std::vector<grabbed_instrument> grab_log(const std::string& log)
{
    chip_script script;
    std::string error;
    EXPECT_TRUE(read_register_log("t.log", log, script, error)) << error;
    std::vector<grabbed_instrument> grabbed;
    EXPECT_TRUE(grab_instruments(script, grabbed, error)) << error;
    return grabbed;
}

// Timbre A on channel 0 (operators 00/03), FM: only the carrier is heard.
const char* const timbre_a_ch0 = "w 20 21\nw 40 8F\nw 60 F2\nw 80 74\nw 23 01\nw 43 00\nw 63 D2\nw 83 53\nw C0 06\n";
// Timbre B on channel 1 (operators 01/04), additive: both operators are heard.
const char* const timbre_b_ch1 = "w 21 02\nw 41 10\nw 61 F5\nw 81 13\nw 24 02\nw 44 05\nw 64 F6\nw 84 14\nw C1 01\n";

TEST(grab, sounds_are_merged_across_channels_and_volumes)
{
    const std::string log = std::string(timbre_a_ch0) + timbre_b_ch1 +
                            // A keyed on channel 0, then keyed again while on: one key-on.
                            "w A0 98\nw B0 31\ns 100\nw B0 31\nw B0 11\n"
                            // B on channel 1 at a lower volume (both heard levels raised).
                            "w 41 18\nw 44 0A\nw B1 2A\ns 10\n"
                            // A again, quieter, and B at full level: no new instruments.
                            "w 43 20\nw B0 31\nw 41 10\nw 44 05\nw B1 0A\nw B1 2A\n"
                            // A's modulator level is part of the sound (it is not heard): a third one.
                            "w 40 90\nw B0 11\nw B0 31\n";
    const std::vector<grabbed_instrument> grabbed = grab_log(log);
    ASSERT_EQ(grabbed.size(), 3u);
    EXPECT_EQ(grabbed[0].sound.name, "GRAB001");
    EXPECT_EQ(grabbed[1].sound.name, "GRAB002");
    EXPECT_EQ(grabbed[2].sound.name, "GRAB003");
    EXPECT_EQ(grabbed[0].key_ons, 2u);
    EXPECT_EQ(grabbed[1].key_ons, 2u);
    EXPECT_EQ(grabbed[2].key_ons, 1u);
    EXPECT_EQ(grabbed[1].first_channel, 1u);
    EXPECT_EQ(grabbed[1].first_keyed, 100u);

    const fm_voice a = grabbed[0].sound.voices[0];
    EXPECT_EQ(a.modulator, (fm_operator{0x21, 0x8F, 0xF2, 0x74, 0}));
    EXPECT_EQ(a.carrier, (fm_operator{0x01, 0x00, 0xD2, 0x53, 0}));  // the loudest carrier seen
    EXPECT_EQ(a.connection, 0x06);
    const fm_voice b = grabbed[1].sound.voices[0];
    EXPECT_EQ(b.modulator.level, 0x10);
    EXPECT_EQ(b.carrier.level, 0x05);
    EXPECT_EQ(grabbed[2].sound.voices[0].modulator.level, 0x90);
    for (const grabbed_instrument& g : grabbed) {
        EXPECT_EQ(g.sound.drum, rhythm_drum::none);
    }
}

TEST(grab, waveforms_count_only_while_the_chip_takes_them)
{
    // E0 = 2 without the enable in register 0x01 plays a sine: the same sound as E0 = 0.
    const std::string log = std::string(timbre_a_ch0) + "w E0 02\nw B0 20\nw B0 00\nw 01 20\nw B0 20\n";
    const std::vector<grabbed_instrument> grabbed = grab_log(log);
    ASSERT_EQ(grabbed.size(), 2u);
    EXPECT_EQ(grabbed[0].sound.voices[0].modulator.wave, 0);
    EXPECT_EQ(grabbed[1].sound.voices[0].modulator.wave, 2);
}

TEST(grab, rhythm_mode_drums_are_apart_and_flagged)
{
    const std::string log = std::string(timbre_a_ch0) +
                            // The five drum operators: 10/13 bass drum, 14 snare, 12 tom-tom, 15 cymbal, 11 hi-hat.
                            "w 30 01\nw 33 02\nw 50 03\nw 53 04\nw C6 01\n"
                            "w 34 05\nw 54 06\nw 32 07\nw 52 08\nw 35 09\nw 55 0A\nw 31 0B\nw 51 0C\nw C7 0A\nw C8 04\n"
                            // Rhythm mode with bass drum and hi-hat struck at once.
                            "w BD 31\ns 5\n"
                            // Channel 7's key bit does not key a melodic sound in rhythm mode.
                            "w B7 20\n"
                            // Snare struck; bass drum and hi-hat held (no new strike).
                            "w BD 39\n"
                            // All off, then all five at once; then melodic channel 0.
                            "w BD 20\nw BD 3F\nw B0 20\n"
                            // Rhythm mode off and on again with the bits still set: struck again.
                            "w BD 1F\nw BD 3F\n";
    const std::vector<grabbed_instrument> grabbed = grab_log(log);
    struct expected_drum {
        const char* name;
        rhythm_drum drum;
        uint32_t strikes;
        fm_operator first;  // the operator in the modulator's place
        uint8_t connection;
    };
    const expected_drum expected[] = {
        {"GRAB001", rhythm_drum::bass_drum, 3, {0x01, 0x03, 0, 0, 0}, 0x01},
        {"GRAB002", rhythm_drum::hi_hat, 3, {0x0B, 0x0C, 0, 0, 0}, 0x0A},
        {"GRAB003", rhythm_drum::snare_drum, 3, {0x05, 0x06, 0, 0, 0}, 0x0A},
        {"GRAB004", rhythm_drum::tom_tom, 2, {0x07, 0x08, 0, 0, 0}, 0x04},
        {"GRAB005", rhythm_drum::cymbal, 2, {0x09, 0x0A, 0, 0, 0}, 0x04},
    };
    ASSERT_EQ(grabbed.size(), std::size(expected) + 1);
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const grabbed_instrument& g = grabbed[i];
        EXPECT_EQ(g.sound.name, expected[i].name);
        EXPECT_EQ(g.sound.drum, expected[i].drum);
        EXPECT_EQ(g.key_ons, expected[i].strikes);
        EXPECT_EQ(g.sound.voices[0].modulator, expected[i].first);
        EXPECT_EQ(g.sound.voices[0].connection, expected[i].connection);
        EXPECT_NE(grab_listing_line(g).find("percussive"), std::string::npos);
    }
    EXPECT_EQ(grabbed[0].sound.voices[0].carrier, (fm_operator{0x02, 0x04, 0, 0, 0}));
    EXPECT_EQ(grabbed[5].sound.name, "GRAB006");
    EXPECT_EQ(grabbed[5].sound.drum, rhythm_drum::none);
    EXPECT_EQ(grab_listing_line(grabbed[5]), "GRAB006  melodic, first keyed on channel 0 at 0.000 s, 1 key-ons");
    EXPECT_EQ(grab_listing_line(grabbed[2]),
              "GRAB003  percussive: snare drum (rhythm mode), first struck at 0.000 s, 3 times");
}

}  // namespace
