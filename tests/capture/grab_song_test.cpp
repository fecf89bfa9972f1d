// Grabbing the built-in song's own capture gives the timbres the song defines:
// veltotest records its run (VELTO_CAPTURE, an unattended VELTO_STOP_AFTER run
// through a whole loop of the song), and the instruments grabbed from that VGM
// are compared with the timbre events in the song image.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture/grab.h"
#include "formats/bank_timbre.h"
#include "veltotest/builtin_song.h"

namespace {

struct song_contents {
    std::vector<std::vector<uint8_t>> timbres;  // per voice: its 28 timbre bytes (last event wins)
    std::map<uint8_t, uint8_t> loudest;         // per voice: the highest note-on velocity
};

uint32_t read_quantity(const uint8_t* song, size_t& at)
{
    uint32_t value = 0;
    uint8_t byte;
    do {
        byte = song[at++];
        value = value << 7 | (byte & 0x7F);
    } while (byte & 0x80);
    return value;
}

// Walks the song's only track: its timbre events (FF 7F with 00 00 3F, type 1)
// and its note-ons. Every channel message of the built-in song has its status.
song_contents read_song()
{
    song_contents contents;
    contents.timbres.resize(9);
    const uint8_t* song = builtin_song;
    size_t at = 22;
    while (at < builtin_song_length) {
        read_quantity(song, at);
        const uint8_t status = song[at++];
        if (status == 0xFF) {
            const uint8_t type = song[at++];
            if (type == 0x2F)
                break;
            const uint32_t length = read_quantity(song, at);
            if (type == 0x7F && length >= 34 && song[at] == 0 && song[at + 1] == 0 && song[at + 2] == 0x3F &&
                song[at + 3] == 0 && song[at + 4] == 1 && song[at + 5] < 9)
                contents.timbres[song[at + 5]].assign(song + at + 6, song + at + 34);
            at += length;
        } else if ((status & 0xF0) == 0x90) {
            const uint8_t velocity = song[at + 1];
            uint8_t& loudest = contents.loudest[status & 0x0F];
            loudest = std::max(loudest, velocity);
            at += 2;
        } else {
            const uint8_t kind = status & 0xF0;
            EXPECT_TRUE(kind >= 0x80 && kind <= 0xE0) << "status " << int(status) << " at " << at - 1;
            at += (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        }
    }
    return contents;
}

// The driver scales an operator that is heard by the voice's volume: its
// loudness, 63 less its attenuation, times the volume / 128, rounded.
uint8_t level_at_volume(uint8_t level, uint8_t volume)
{
    const uint8_t attenuation = level & 0x3F;
    const unsigned loudness = ((63u - attenuation) * volume + 64) >> 7;
    return static_cast<uint8_t>((level & 0xC0) | (63 - loudness));
}

std::string run_song_capture(const std::filesystem::path& capture)
{
    const std::string command = "VELTO_STOP_AFTER=20 VELTO_AUDIO=none VELTO_CARD=emulated VELTO_CAPTURE='" +
                                capture.string() + "' " VELTOTEST_PATH " </dev/null >/dev/null 2>&1";
    const int status = system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "veltotest failed: " + command;
    std::ifstream in(capture, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(grab_song, the_built_in_songs_capture_gives_the_timbres_it_defines)
{
    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("grab_song_" + std::to_string(getpid()) + ".vgm");
    const std::string vgm = run_song_capture(capture);
    std::filesystem::remove(capture);
    ASSERT_EQ(vgm.rfind("Vgm ", 0), 0u) << vgm;

    chip_script script;
    std::string error;
    ASSERT_TRUE(read_vgm("song.vgm", vgm, script, error)) << error;
    std::vector<grabbed_instrument> grabbed;
    ASSERT_TRUE(grab_instruments(script, grabbed, error)) << error;

    // What the song defines, as the chip is given it: each distinct timbre at
    // full volume, its heard operators then at the loudest velocity the song
    // plays it with on any voice (a volume only attenuates, so the loudest is
    // the nearest to the timbre; sounds that differ only there are one instrument).
    const song_contents song = read_song();
    std::map<std::vector<uint8_t>, uint8_t> loudest_of_timbre;
    for (uint8_t voice = 0; voice < 9; ++voice) {
        SCOPED_TRACE(voice);
        ASSERT_EQ(song.timbres[voice].size(), 28u);
        ASSERT_TRUE(song.loudest.count(voice));
        uint8_t& loudest = loudest_of_timbre[song.timbres[voice]];
        loudest = std::max(loudest, song.loudest.at(voice));
    }
    std::set<std::vector<uint8_t>> expected;
    for (const auto& [timbre, loudest] : loudest_of_timbre) {
        uint8_t entry[30] = {0, 0};
        std::copy(timbre.begin(), timbre.end(), entry + 2);
        fm_voice sound = voice_from_timbre_entry(entry);
        sound.carrier.level = level_at_volume(sound.carrier.level, loudest);
        if (sound.connection & 1)
            sound.modulator.level = level_at_volume(sound.modulator.level, loudest);
        const fm_operator& m = sound.modulator;
        const fm_operator& c = sound.carrier;
        expected.insert({m.characteristic, m.level, m.attack_decay, m.sustain_release, m.wave, c.characteristic,
                         c.level, c.attack_decay, c.sustain_release, c.wave, sound.connection});
    }

    std::set<std::vector<uint8_t>> got;
    for (size_t i = 0; i < grabbed.size(); ++i) {
        const grabbed_instrument& g = grabbed[i];
        char name[32];
        snprintf(name, sizeof name, "GRAB%03zu", i + 1);
        EXPECT_EQ(g.sound.name, name);
        EXPECT_EQ(g.sound.drum, rhythm_drum::none);  // the song plays in melodic mode
        const fm_operator& m = g.sound.voices[0].modulator;
        const fm_operator& c = g.sound.voices[0].carrier;
        got.insert({m.characteristic, m.level, m.attack_decay, m.sustain_release, m.wave, c.characteristic, c.level,
                    c.attack_decay, c.sustain_release, c.wave, g.sound.voices[0].connection});
    }
    EXPECT_EQ(got.size(), grabbed.size()) << "two grabbed instruments are the same sound";
    EXPECT_EQ(got, expected);
}

}  // namespace
