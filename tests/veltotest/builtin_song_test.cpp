// Reads the built-in song with a parser of its own and checks every property
// the song is built to: header, setting events, the note section, the end.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "veltotest/builtin_song.h"

namespace {

// Every delta-time in the note section must be 0 or this value, and every event tick must be a
// multiple of it; the song ends at 64 of them, tick 6720.
constexpr uint32_t sixteenth = 105;
// The channel nibble of each note message must be below this, and the per-channel arrays are sized
// by it.
constexpr int channels = 9;

// One note message from the note section, with its tick made absolute; on is true only for a 0x9n
// status, so a 0x8n status becomes a note-off.
struct note_event {
    uint32_t tick;
    bool on;
    uint8_t channel;
    uint8_t note;
    uint8_t velocity;
};

// A note-on paired with the note-off that ends it; start and end are the absolute ticks of those
// two events.
struct note_span {
    uint8_t channel;
    uint8_t note;
    uint8_t velocity;
    uint32_t start;
    uint32_t end;
};

// Folds size bytes, most significant first; the bytes 00 00 05 35 give 0x535, which is 1333.
uint32_t big_endian(const uint8_t* at, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | at[i];
    return value;
}

// Reads builtin_song in sequence through position_, so read_settings must run before read_notes,
// since each starts where the last read stopped.
class builtin_song_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every fixed offset below relies on this size; a fatal failure in SetUp keeps the test
        // body from running.
        ASSERT_EQ(sizeof builtin_song, 1359u);
        // Skips the 14-byte header chunk and the 8-byte track chunk header, so the first read is
        // the first delta-time.
        position_ = 22;
    }

    uint8_t next()
    {
        // A read past the end records a non-fatal failure and yields 0, which has no continuation
        // bit, so delta() still stops and read_notes ends on its failure check.
        if (position_ >= sizeof builtin_song) {
            ADD_FAILURE() << "read past the end";
            return 0;
        }
        return builtin_song[position_++];
    }

    std::vector<uint8_t> take(size_t count)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back(next());
        return out;
    }

    // Decodes a variable-length quantity of 7 bits per byte, with the high bit marking that more
    // bytes follow; 0x81 0x00 gives 128, and 105 fits in the single byte 0x69.
    uint32_t delta()
    {
        uint32_t value = 0;
        uint8_t byte;
        do {
            byte = next();
            value = value << 7 | (byte & 0x7F);
        } while (byte & 0x80);
        return value;
    }

    // The setting events, checked byte for byte; leaves the position at the note section.
    void read_settings()
    {
        const std::vector<uint8_t> timbre = {0x02, 0x01, 0x03, 0x0F, 0x05, 0x00, 0x02, 0x01, 0x1D, 0x00,
                                             0x01, 0x00, 0x01, 0x00, 0x03, 0xF6, 0x0F, 0x0F, 0x00, 0x02,
                                             0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};
        EXPECT_EQ(take(10), (std::vector<uint8_t>{0x00, 0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x02, 0x00}));
        EXPECT_EQ(take(10), (std::vector<uint8_t>{0x00, 0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x03, 0x01}));
        // Each voice gets one event: a 10-byte prefix ending in the voice number, then the same 28
        // timbre bytes, 38 bytes in all.
        for (uint8_t voice = 0; voice < 9; ++voice) {
            std::vector<uint8_t> expected = {0x00, 0xFF, 0x7F, 0x22, 0x00, 0x00, 0x3F, 0x00, 0x01, voice};
            expected.insert(expected.end(), timbre.begin(), timbre.end());
            EXPECT_EQ(take(expected.size()), expected) << "timbre event of voice " << int(voice);
        }
        // Channels 0 to 4 share one pair of data bytes and channels 5 to 8 another.
        for (uint8_t channel = 0; channel < 9; ++channel) {
            const std::vector<uint8_t> expected =
                channel < 5 ? std::vector<uint8_t>{0x00, static_cast<uint8_t>(0xE0 | channel), 0x00, 0x40}
                            : std::vector<uint8_t>{0x00, static_cast<uint8_t>(0xE0 | channel), 0x66, 0x4C};
            EXPECT_EQ(take(4), expected) << "pitch bend of channel " << int(channel);
        }
        // After the 405 bytes of settings, the position is 427.
        EXPECT_EQ(take(7), (std::vector<uint8_t>{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}));
    }

    // The note section up to the end of track, whose tick it returns.
    uint32_t read_notes(std::vector<note_event>& events)
    {
        // Sums the delta-times, so each event carries its absolute tick.
        uint32_t tick = 0;
        for (;;) {
            const uint32_t d = delta();
            EXPECT_TRUE(d == 0 || d == sixteenth) << "delta-time " << d << " at tick " << tick;
            tick += d;
            const uint8_t status = next();
            // Only end of track is accepted as a meta event here; any other 0xFF event fails the
            // 0x2F check.
            if (status == 0xFF) {
                EXPECT_EQ(next(), 0x2F);
                EXPECT_EQ(next(), 0x00);
                EXPECT_EQ(d, 0u) << "end of track follows the last note-offs";
                return tick;
            }
            // Every channel message carries its status byte.
            EXPECT_TRUE((status & 0xE0) == 0x80) << "status " << int(status) << " at tick " << tick;
            // The two data bytes follow the status byte directly.
            const uint8_t note = next();
            const uint8_t velocity = next();
            EXPECT_LT(status & 0x0F, channels);
            events.push_back({tick, (status & 0xF0) == 0x90, static_cast<uint8_t>(status & 0x0F), note, velocity});
            // HasFailure also counts failures from read_settings, so any earlier mismatch stops
            // the loop instead of reading misaligned bytes.
            if (::testing::Test::HasFailure())
                return tick;
        }
    }

    // Index of the next byte of builtin_song to read.
    size_t position_ = 0;
};

TEST_F(builtin_song_test, header_and_track_chunk)
{
    EXPECT_EQ(std::vector<uint8_t>(builtin_song, builtin_song + 14),
              (std::vector<uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xA4}));
    EXPECT_EQ(std::vector<uint8_t>(builtin_song + 14, builtin_song + 18), (std::vector<uint8_t>{'M', 'T', 'r', 'k'}));
    EXPECT_EQ(big_endian(builtin_song + 18, 4), 1333u);
    // The length field leaves out the closing delta-time and end of track.
    EXPECT_EQ(22 + 1333 + 4, static_cast<int>(sizeof builtin_song));
    EXPECT_EQ(std::vector<uint8_t>(builtin_song + 1355, builtin_song + 1359),
              (std::vector<uint8_t>{0x00, 0xFF, 0x2F, 0x00}));
}

TEST_F(builtin_song_test, note_section_follows_its_plan)
{
    read_settings();
    std::vector<note_event> events;
    const uint32_t end = read_notes(events);
    // Stops here so the checks below never run on a partial or misread event list.
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(position_, sizeof builtin_song);
    EXPECT_EQ(end, 64 * sixteenth);

    // Counts, velocities and ranges per channel.
    const std::array<int, channels> ons_per_channel = {8, 8, 8, 8, 4, 24, 16, 16, 24};
    const std::array<uint8_t, channels> velocity = {107, 114, 114, 114, 114, 107, 107, 107, 107};
    // Only channels 0 to 4 have ranges; channels 5 to 8 are checked later against the notes they
    // repeat.
    const std::array<std::pair<int, int>, 5> range = {{{38, 45}, {54, 61}, {57, 64}, {61, 68}, {64, 71}}};
    std::array<int, channels> ons{};
    int offs = 0;
    for (const note_event& e : events) {
        if (e.on)
            ++ons[e.channel];
        else
            ++offs;
        EXPECT_EQ(e.velocity, velocity[e.channel]) << "channel " << int(e.channel) << " at " << e.tick;
        if (e.channel < 5) {
            EXPECT_GE(e.note, range[e.channel].first) << "channel " << int(e.channel);
            EXPECT_LE(e.note, range[e.channel].second) << "channel " << int(e.channel);
        }
    }
    EXPECT_EQ(ons, ons_per_channel);
    EXPECT_EQ(offs, 116);

    // The first note-ons: channels 0 and 5 at tick 0, channel 0 first.
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(events[0].on && events[0].channel == 0 && events[0].tick == 0);
    EXPECT_TRUE(events[1].on && events[1].channel == 5 && events[1].tick == 0);
    EXPECT_NE(events[2].tick, 0u);

    // Every one of the 64 steps and the end carries an event, note-offs first.
    std::map<uint32_t, std::vector<const note_event*>> by_tick;
    for (const note_event& e : events)
        by_tick[e.tick].push_back(&e);
    // 64 step ticks, 0 to 63 × 105, plus the end tick 6720, give 65 keys.
    EXPECT_EQ(by_tick.size(), 65u);
    for (const auto& [tick, step] : by_tick) {
        EXPECT_EQ(tick % sixteenth, 0u);
        bool seen_on = false;
        for (const note_event* e : step) {
            if (e->on)
                seen_on = true;
            else
                EXPECT_FALSE(seen_on) << "note-off after a note-on at tick " << tick;
        }
    }
    for (const note_event* e : by_tick[end])
        EXPECT_FALSE(e->on);

    // Notes: one at a time per channel, each ended by its own note-off with its velocity.
    std::vector<note_span> spans;
    // The note-on still sounding on each channel, or null when the channel is silent.
    std::array<const note_event*, channels> held{};
    for (const note_event& e : events) {
        if (e.on) {
            EXPECT_EQ(held[e.channel], nullptr) << "two notes at once on channel " << int(e.channel);
            held[e.channel] = &e;
            continue;
        }
        const note_event* on = held[e.channel];
        ASSERT_NE(on, nullptr) << "note-off with no note on channel " << int(e.channel);
        EXPECT_EQ(e.note, on->note);
        EXPECT_EQ(e.velocity, on->velocity);
        spans.push_back({e.channel, on->note, on->velocity, on->tick, e.tick});
        held[e.channel] = nullptr;
    }
    for (const note_event* e : held)
        EXPECT_EQ(e, nullptr);

    // Lengths in sixteenths: channel 0 four of 2 and four of 4, 1-4 all 2, 5-8 all 1.
    std::array<std::map<uint32_t, int>, channels> lengths;
    for (const note_span& s : spans)
        ++lengths[s.channel][(s.end - s.start) / sixteenth];
    EXPECT_EQ(lengths[0], (std::map<uint32_t, int>{{2, 4}, {4, 4}}));
    for (int channel = 1; channel < 9; ++channel) {
        const uint32_t length = channel < 5 ? 2 : 1;
        EXPECT_EQ(lengths[channel], (std::map<uint32_t, int>{{length, ons_per_channel[channel]}}))
            << "channel " << channel;
    }

    // Channels 5 to 8 repeat a note sounding at that moment on channels 0 to 4.
    auto sounding = [&](int channel, uint32_t tick) {
        for (const note_span& s : spans)
            if (s.channel == channel && s.start <= tick && tick < s.end)
                return static_cast<int>(s.note);
        return -1;
    };
    for (const note_span& s : spans) {
        if (s.channel < 5)
            continue;
        // Channel 5 is 12 note numbers above channel 0, channel 8 follows channel 3 or 4, and
        // channels 6 and 7 follow channels 1 and 2.
        if (s.channel == 5)
            EXPECT_EQ(s.note, sounding(0, s.start) + 12) << "tick " << s.start;
        else if (s.channel == 8)
            EXPECT_TRUE(s.note == sounding(3, s.start) || s.note == sounding(4, s.start)) << "tick " << s.start;
        else
            EXPECT_EQ(s.note, sounding(s.channel - 5, s.start)) << "tick " << s.start;
    }
}

}
