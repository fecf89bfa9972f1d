#include <gtest/gtest.h>

#include "tests/player/player_fixture.h"

namespace {

// ---- Reading the image -------------------------------------------------------

struct varlen_case {
    bytes encoded;
    uint32_t value;
};
const varlen_case varlen_cases[] = {
    {{0x00}, 0},
    {{0x7F}, 127},
    {{0x81, 0x00}, 128},
    {{0xFF, 0x7F}, 16383},
    {{0x80, 0x80, 0x80, 0x00}, 0},
    {{0xFF, 0xFF, 0xFF, 0x7F}, 0x0FFFFFFF},
    // Five bytes: the bits beyond 32 are lost.
    {{0x90, 0x80, 0x80, 0x80, 0x01}, 1},
    {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},
};

TEST_F(player_test, variable_length_quantities_read_to_their_last_byte)
{
    for (const varlen_case& row : varlen_cases) {
        SCOPED_TRACE(testing::PrintToString(row.encoded));
        // The quantity is the first delta-time: song_start reads it and stops after it.
        play(song_image(row.encoded + bytes{0x90, 0x3C, 0x40} + end_of_track));
        EXPECT_EQ(read_position, 22 + row.encoded.size());
        EXPECT_EQ(running_status, 0x90);
        read_position = 22;
        EXPECT_EQ(song_read_varlen(), row.value);
        EXPECT_EQ(read_position, 22 + row.encoded.size());
    }
}

TEST_F(player_test, header_gives_division_and_track_start)
{
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40} + end_of_track, 0x01E0, 10, 2));
    EXPECT_EQ(ticks_per_quarter, 0x01E0);
    // Header length 10: the first event's delta-time at 26, its status at 27.
    EXPECT_EQ(read_position, 27);
    EXPECT_EQ(running_status, 0x90);
    step();
    EXPECT_EQ(sounding_note(0), 0x3C);
    EXPECT_EQ(loop_position, 28);
}

TEST_F(player_test, track_chunk_length_is_never_consulted)
{
    bytes image = song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x91, 0x40, 0x40} + end_of_track);
    image[21] = 1;  // the track claims one byte
    play(image);
    step();
    step();
    EXPECT_EQ(sounding_note(1), 0x40);
    EXPECT_EQ(playing, 1);
}

TEST_F(player_test, first_delta_time_is_not_waited_for)
{
    // A large first delta-time, then a delta of 105: the first step waits only for the 105.
    play(song_image(bytes{0x8F, 0x7F, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40} + end_of_track));
    EXPECT_EQ(step(), 5u + 1);
    EXPECT_EQ(sounding_note(0), 0x3C);
}

// ---- Status bytes and running status -----------------------------------------

TEST_F(player_test, running_status_carries_channel_messages)
{
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x69, 0x80, 0x3E, 0x40} + end_of_track));
    step();
    EXPECT_EQ(sounding_note(0), 0x3E);
    EXPECT_EQ(volume_calls(0), 1);
    EXPECT_EQ(running_status, 0x90);
}

TEST_F(player_test, data_byte_after_meta_event_starts_another_meta_event)
{
    // After the tempo event, "3E 02 91 40" is a meta event of type 0x3E whose two
    // data bytes are passed over; it is not a note-on by running status.
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40,
                          0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,
                          0x00, 0x3E, 0x02, 0x91, 0x40,
                          0x00, 0x92, 0x43, 0x50,
                          0x69, 0x80, 0x3C, 0x40} + end_of_track));
    step();
    EXPECT_EQ(sounding_note(0), 0x3C);
    EXPECT_EQ(sounding_note(1), -1);
    EXPECT_EQ(sounding_note(2), 0x43);
}

TEST_F(player_test, data_byte_after_system_exclusive_starts_another_one)
{
    for (uint8_t sysex : {0xF0, 0xF7}) {
        SCOPED_TRACE(static_cast<int>(sysex));
        play(song_image(bytes{0x00, 0x90, 0x3C, 0x40,
                              0x00, sysex, 0x03, 0x91, 0x40, 0x40,
                              0x00, 0x02, 0x91, 0x41,
                              0x00, 0x92, 0x43, 0x50,
                              0x69, 0x80, 0x3C, 0x40} + end_of_track));
        step();
        EXPECT_EQ(sounding_note(1), -1);
        EXPECT_EQ(sounding_note(2), 0x43);
    }
}

TEST_F(player_test, tempo_event_is_passed_over_by_five_whatever_its_length)
{
    for (uint8_t length_byte : {0x03, 0x00, 0x07, 0x7F}) {
        SCOPED_TRACE(static_cast<int>(length_byte));
        play(song_image(bytes{0x00, 0x90, 0x3C, 0x40,
                              0x00, 0xFF, 0x51, length_byte, 0x0F, 0x42, 0x40,
                              0x00, 0x91, 0x40, 0x50,
                              0x69, 0x80, 0x3C, 0x40} + end_of_track));
        step();
        EXPECT_EQ(sounding_note(1), 0x40);
        EXPECT_EQ(playing, 1);
    }
}

TEST_F(player_test, other_meta_and_foreign_sequencer_events_are_passed_over_by_length)
{
    const bytes skipped[] = {
        {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'},                  // track name
        {0x00, 0xFF, 0x7F, 0x06, 0x00, 0x00, 0x41, 0x00, 0x03, 0x05},  // another maker
        {0x00, 0xFF, 0x7F, 0x06, 0x00, 0x00, 0x3F, 0x00, 0x04, 0x05},  // maker type 4
        bytes{0x00, 0xFF, 0x01, 0x81, 0x00} + bytes(128, 0x90),      // two-byte length
    };
    for (const bytes& event : skipped) {
        SCOPED_TRACE(testing::PrintToString(event));
        play(song_image(bytes{0x00, 0x90, 0x3C, 0x40} + event +
                        bytes{0x00, 0x91, 0x40, 0x50, 0x69, 0x80, 0x3C, 0x40} + end_of_track));
        step();
        EXPECT_EQ(bend_range, 1);
        EXPECT_EQ(sounding_note(1), 0x40);
    }
}

// ---- Channel messages ----------------------------------------------------------

TEST_F(player_test, channel_messages_reach_their_voice)
{
    play(song_image(bytes{0x00, 0x93, 0x3C, 0x40,
                          0x00, 0xA3, 0x3C, 0x22,   // key pressure: volume 0x22
                          0x00, 0xE4, 0x66, 0x4C,   // pitch bend 0x2666
                          0x00, 0xB3, 0x07, 0x7F,   // control change: nothing
                          0x00, 0xC3, 0x05,         // program change: one data byte
                          0x00, 0xD5, 0x33,         // channel pressure: volume 0x33
                          0x69, 0x80, 0x3C, 0x40} + end_of_track));
    step();
    EXPECT_EQ(sounding_note(3), 0x3C);
    EXPECT_EQ(voice_volume[3], 0x22);
    EXPECT_EQ(channel_level[3], 0x22);
    EXPECT_EQ(voice_bend[4], 0x2666);
    EXPECT_EQ(voice_volume[5], 0x33);
    EXPECT_EQ(channel_level[5], 0x33);
    EXPECT_EQ(running_status, 0xD5);
}

TEST_F(player_test, channels_11_to_15_consume_their_data_and_change_nothing)
{
    play(song_image(bytes{0x00, 0x9C, 0x3C, 0x40,   // note-on, channel 12
                          0x00, 0xCB, 0x05,         // program change, channel 11
                          0x00, 0xDF, 0x33,         // channel pressure, channel 15
                          0x00, 0xEE, 0x00, 0x00,   // pitch bend, channel 14
                          0x00, 0x91, 0x40, 0x50,
                          0x69, 0x81, 0x40, 0x50} + end_of_track));
    step();
    EXPECT_EQ(sounding_note(1), 0x40);
    // The loop point is the note-on on channel 1, not the one on channel 12.
    EXPECT_EQ(loop_status, 0x91);
    EXPECT_EQ(loop_position, 22 + 16);
    EXPECT_EQ(volume_calls(0), 0);
}

struct level_case {
    const char* name;
    bytes between;  // events between two note-ons of velocity 107 on voice 0
    int volume_calls;
};
const level_case level_cases[] = {
    {"nothing", {}, 1},
    {"note-on velocity 0", {0x00, 0x90, 0x3C, 0x00}, 2},
    {"note-off", {0x00, 0x80, 0x3C, 0x00}, 1},
    {"note-off with velocity", {0x00, 0x80, 0x3C, 0x6B}, 1},
    {"channel pressure 107", {0x00, 0xD0, 0x6B}, 1},
    {"channel pressure 90", {0x00, 0xD0, 0x5A}, 3},
    {"key pressure 107", {0x00, 0xA0, 0x3C, 0x6B}, 1},
    {"note-on velocity 0 on another voice", {0x00, 0x91, 0x3C, 0x00}, 1},
};

TEST_F(player_test, volume_is_sent_only_when_the_level_changes)
{
    for (const level_case& row : level_cases) {
        SCOPED_TRACE(row.name);
        play(song_image(bytes{0x00, 0x90, 0x3C, 0x6B} + row.between +
                        bytes{0x00, 0x90, 0x3E, 0x6B, 0x69, 0x80, 0x3E, 0x6B} + end_of_track));
        step();
        EXPECT_EQ(volume_calls(0), row.volume_calls);
        EXPECT_EQ(voice_volume[0], 107);
        EXPECT_EQ(sounding_note(0), 0x3E);
    }
}

TEST_F(player_test, pressure_zero_after_start_sends_nothing)
{
    play(song_image(bytes{0x00, 0xD0, 0x00, 0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40} + end_of_track));
    step();
    EXPECT_EQ(volume_calls(0), 1);  // only the note-on's
}

// ---- The maker's meta events ----------------------------------------------------

const bytes song_timbre = {0x02, 0x01, 0x03, 0x0F, 0x05, 0x00, 0x02, 0x01, 0x1D, 0x00, 0x01, 0x00, 0x01, 0x00,
                           0x03, 0xF6, 0x0F, 0x0F, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00};

void expect_voice_timbre(uint8_t voice, const bytes& timbre)
{
    const uint8_t modulator = voice_slots[0][voice][0];
    const uint8_t carrier = voice_slots[0][voice][1];
    for (uint8_t i = 0; i < 13; ++i) {
        EXPECT_EQ(slot_params[modulator][i], timbre[i]) << "modulator parameter " << int(i);
        EXPECT_EQ(slot_params[carrier][i], timbre[13 + i]) << "carrier parameter " << int(i);
    }
}

TEST_F(player_test, timbre_events_load_the_voice_and_skip_by_their_length)
{
    for (uint8_t declared : {34, 40}) {
        SCOPED_TRACE(static_cast<int>(declared));
        fm_init();
        const bytes extra(declared - 34, 0x91);  // unread: a note-on if it were read
        play(song_image(maker_event(1, bytes{0x04} + song_timbre + extra, declared) +
                        bytes{0x00, 0x92, 0x43, 0x50, 0x69, 0x82, 0x43, 0x50} + end_of_track));
        step();
        expect_voice_timbre(4, song_timbre);
        EXPECT_EQ(sounding_note(1), -1);
        EXPECT_EQ(sounding_note(2), 0x43);
    }
}

TEST_F(player_test, rhythm_mode_event_counts_only_before_the_first_note_on)
{
    play(song_image(maker_event(2, {0x01}, 6) + maker_event(3, {0x05}, 6) +
                    bytes{0x00, 0x90, 0x3C, 0x40} +
                    maker_event(2, {0x00}, 6) + maker_event(3, {0x03}, 6) +
                    bytes{0x69, 0x80, 0x3C, 0x40} + end_of_track));
    step();
    EXPECT_EQ(rhythm_mode, 1);  // the second rhythm event came after the note-on
    EXPECT_EQ(bend_range, 3);   // bend range events count wherever they stand
}

TEST_F(player_test, maker_event_values_go_to_the_driver_unchecked)
{
    play(song_image(maker_event(3, {0x40}, 6) + maker_event(1, bytes{0x0C} + song_timbre, 34) +
                    bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40} + end_of_track));
    step();
    EXPECT_EQ(bend_range, 12);  // clamped by the driver
    EXPECT_EQ(sounding_note(0), 0x3C);
}

// ---- Loop point -------------------------------------------------------------------

TEST_F(player_test, end_of_track_goes_back_to_the_first_note_on)
{
    play(song_image(maker_event(3, {0x02}, 6) +
                    bytes{0x00, 0x9B, 0x30, 0x40,             // channel 11: not the loop point
                          0x00, 0xE2, 0x00, 0x50,             // bend before the loop point
                          0x00, 0x92, 0x3C, 0x6B,             // the loop point
                          0x00, 0x40, 0x6B,                   // running status
                          0x69, 0x82, 0x40, 0x6B} + end_of_track));
    step();
    EXPECT_EQ(loop_status, 0x92);
    EXPECT_EQ(loop_position, 22 + 10 + 4 + 4 + 2);
    EXPECT_EQ(volume_calls(2), 1);
    EXPECT_EQ(bend_range, 2);

    // Settings made since must survive the return: nothing before the loop point repeats.
    fm_set_bend_range(5);
    fm_set_bend(2, 0x2000);
    bus_.clear();
    step();
    EXPECT_EQ(running_status, 0x92);
    EXPECT_EQ(sounding_note(2), 0x40);
    EXPECT_EQ(bend_range, 5);
    EXPECT_EQ(voice_bend[2], 0x2000);
    // channel_level was cleared at the loop point: the same velocity is sent again.
    EXPECT_EQ(volume_calls(2), 1);
    EXPECT_EQ(playing, 1);
}

TEST_F(player_test, first_event_without_status_byte_runs_on_its_first_byte)
{
    // The first byte, 0x10, becomes the running status: a note-on on voice 0 whose
    // data bytes are 0x10 and 0x3C, and the loop point lies where the event begins.
    play(song_image(bytes{0x00, 0x10, 0x3C, 0x69, 0x80, 0x10, 0x3C} + end_of_track));
    step();
    EXPECT_EQ(loop_status, 0x10);
    EXPECT_EQ(loop_position, 23);
    EXPECT_EQ(sounding_note(0), 0x10);
    EXPECT_EQ(voice_volume[0], 0x3C);
}

TEST_F(player_test, last_step_joins_final_note_offs_end_and_first_notes)
{
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40, 0x00, 0x91, 0x43, 0x40,
                          0x69, 0x81, 0x43, 0x40} + end_of_track));
    EXPECT_EQ(step(), 6u);
    EXPECT_EQ(step(), 6u);
    EXPECT_EQ(sounding_note(1), 0x43);
    EXPECT_EQ(step(), 6u);  // note-off, end of track, loop point's note-on, then the wait
    EXPECT_EQ(sounding_note(1), -1);
    EXPECT_EQ(sounding_note(0), 0x3C);
    EXPECT_EQ(playing, 1);
}

// ---- Waiting -------------------------------------------------------------------

struct wait_case {
    uint16_t division;
    bytes delta;
    size_t ticks;
};
const wait_case wait_cases[] = {
    {420, {0x69}, 5},              // 105
    {420, {0x81, 0x52}, 3},        // 210
    {420, {0x83, 0x24}, 2},        // 420
    {420, {0x83, 0x25}, 1},        // 421
    {420, {0x86, 0x48}, 1},        // 840
    {420, {0x84, 0x80, 0x69}, 5},  // 65,641: low 16 bits 105
    {0, {0x05}, 1},                // a division of 0 waits one tick
    {96, {0x01}, 97},
};

TEST_F(player_test, wait_is_division_over_delta_plus_one)
{
    for (const wait_case& row : wait_cases) {
        SCOPED_TRACE(testing::PrintToString(row.delta));
        play(song_image(bytes{0x00, 0x90, 0x3C, 0x40} + row.delta + bytes{0x80, 0x3C, 0x40} + end_of_track,
                        row.division));
        // One reading for the start, then one per tick until the count is reached.
        EXPECT_EQ(step(), row.ticks + 1);
    }
}

TEST_F(player_test, delta_time_with_zero_low_bits_counts_as_none)
{
    // 65,536 is 0x84 0x80 0x00: the note-off follows in the same step.
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x84, 0x80, 0x00, 0x80, 0x3C, 0x40, 0x69, 0x91, 0x3C, 0x40} +
                    end_of_track));
    EXPECT_EQ(step(), 6u);
    EXPECT_EQ(sounding_note(0), -1);
}

TEST_F(player_test, wait_counts_that_are_not_positive_end_at_the_first_comparison)
{
    machine_.tick_step = 0;  // a clock that never moves: only the comparison can end the wait
    for (uint16_t count : {0x0000, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(count);
        machine_.tick_reads = 0;
        song_wait(count);
        EXPECT_EQ(machine_.tick_reads, 2u);
    }
}

TEST_F(player_test, large_division_gives_a_wait_that_ends_at_once)
{
    for (uint16_t division : {0x7FFF, 0xFFFF}) {  // waits of 0x8000 and of 0 ticks
        SCOPED_TRACE(division);
        machine_.tick_step = 0;
        play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x40} + end_of_track, division));
        EXPECT_EQ(step(), 2u);
    }
}

TEST_F(player_test, wait_across_midnight_runs_until_the_low_half_is_past_again)
{
    machine_.count = ticks_per_day - 3;  // low half 0x00AD
    song_wait(5);
    // 3 ticks to midnight, then on until the low half reaches 0x00AD + 5.
    EXPECT_EQ(machine_.tick_reads, 1u + 3 + 0xAD + 5);
    EXPECT_EQ(machine_.count, 0xADu + 5 + 1);
}

TEST_F(player_test, waiting_key_ends_the_wait_and_stays_waiting)
{
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40} + end_of_track));
    machine_.keys.push_back('a');
    EXPECT_EQ(step(), 1u);  // the start reading only
    EXPECT_EQ(sounding_note(0), 0x3C);
    EXPECT_EQ(machine_.keys.size(), 1u);
    EXPECT_EQ(machine_.key_reads, 0u);
}

TEST_F(player_test, key_arriving_during_the_wait_ends_it)
{
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40} + end_of_track, 4200));
    machine_.key_after_reads(machine_.tick_reads + 3, 'x');
    EXPECT_EQ(step(), 3u);
    EXPECT_EQ(machine_.keys.size(), 1u);
}

// ---- Stopping ------------------------------------------------------------------

TEST_F(player_test, stop_clears_playing_and_nothing_else)
{
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40} + end_of_track));
    step();
    const uint16_t position = read_position;
    bus_.clear();
    song_stop();
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(read_position, position);
    EXPECT_EQ(sounding_note(0), 0x3C);
    EXPECT_TRUE(bus_.log.empty());
}

TEST_F(player_test, start_silences_voices_0_to_10_in_order)
{
    const bytes image = song_image(bytes{0x00, 0x90, 0x3C, 0x40} + end_of_track);
    fm_note_on(4, 60);
    bus_.clear();
    song_start(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(sounding_note(4), -1);
    // Melodic mode: voices 0 to 8 get their two level writes, then their key-off.
    std::vector<uint8_t> expected;
    for (uint8_t voice = 0; voice < 9; ++voice) {
        expected.push_back(static_cast<uint8_t>(0x40 + slot_offset[voice_slots[0][voice][0]]));
        expected.push_back(static_cast<uint8_t>(0x40 + slot_offset[voice_slots[0][voice][1]]));
        expected.push_back(static_cast<uint8_t>(0xB0 + voice));
    }
    std::vector<uint8_t> written;
    for (const register_write& write : bus_.register_writes())
        written.push_back(write.reg);
    EXPECT_EQ(written, expected);
    for (uint8_t voice = 0; voice < 9; ++voice)
        EXPECT_EQ(voice_volume[voice], 0);
    song_start(nullptr, 0);
}

// ---- Songs the player cannot go on with ----------------------------------------

struct broken_case {
    const char* name;
    bytes image;
};

bytes with_header_length(uint32_t header_length, const bytes& events)
{
    bytes image = song_image(events);
    image[4] = static_cast<uint8_t>(header_length >> 24);
    image[5] = static_cast<uint8_t>(header_length >> 16);
    image[6] = static_cast<uint8_t>(header_length >> 8);
    image[7] = static_cast<uint8_t>(header_length);
    return image;
}

const bytes one_note = {0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40};

const broken_case broken_cases[] = {
    {"empty image", {}},
    {"header cut short", bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1}},
    {"no track", song_image({})},
    {"header length past the end", with_header_length(0x0000FFFF, one_note + end_of_track)},
    {"header length wrapping round", with_header_length(0x0000FFF0, one_note + end_of_track)},
    {"first delta-time runs off the end", song_image({0x80, 0x80})},
    {"note-on cut short", song_image({0x00, 0x90, 0x3C})},
    {"no end of track", song_image(one_note)},
    {"status byte at the very end", song_image(one_note + bytes{0x00, 0xFF})},
    {"delta-time runs off the end", song_image(one_note + bytes{0x81, 0x80})},
    {"meta length past the end", song_image(one_note + bytes{0x00, 0xFF, 0x01, 0x20, 'a'} + end_of_track)},
    {"meta length wrapping round", song_image(one_note + bytes{0x00, 0xFF, 0x01, 0x83, 0xFF, 0x7C} + end_of_track)},
    {"system exclusive past the end", song_image(one_note + bytes{0x00, 0xF0, 0x7F, 0x01} + end_of_track)},
    {"tempo at the end", song_image(one_note + bytes{0x00, 0xFF, 0x51, 0x03})},
    {"timbre event cut short", song_image(one_note + bytes{0x00, 0xFF, 0x7F, 0x22, 0x00, 0x00, 0x3F, 0x00, 0x01, 0x03, 0x02})},
    {"maker bytes cut short", song_image(one_note + bytes{0x00, 0xFF, 0x7F, 0x00, 0x00})},
    {"end of track before any note-on", song_image(bytes{0x00, 0x9C, 0x3C, 0x40, 0x69, 0xC0, 0x01} + end_of_track)},
    {"unsupported status", song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0xF3, 0x01} + end_of_track)},
    {"loop that takes no time", song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x00, 0x80, 0x3C, 0x40} + end_of_track)},
};

TEST_F(player_test, broken_songs_stop_without_reading_outside_the_image)
{
    for (const broken_case& row : broken_cases) {
        SCOPED_TRACE(row.name);
        play(row.image);
        for (int i = 0; i < 4 && playing; ++i)
            step();
        EXPECT_EQ(playing, 0);
        // Once stopped, a step carries out nothing and does not wait.
        bus_.clear();
        EXPECT_EQ(step(), 0u);
        EXPECT_TRUE(bus_.log.empty());
    }
}

TEST_F(player_test, cut_timbre_event_never_reaches_the_driver)
{
    fm_init();
    const bytes before(&slot_params[0][0], &slot_params[0][0] + sizeof slot_params);
    play(song_image(bytes{0x00, 0xFF, 0x7F, 0x22, 0x00, 0x00, 0x3F, 0x00, 0x01, 0x00} +
                    bytes(song_timbre.begin(), song_timbre.end() - 1)));
    step();
    EXPECT_EQ(playing, 0);
    EXPECT_EQ(bytes(&slot_params[0][0], &slot_params[0][0] + sizeof slot_params), before);
}

TEST_F(player_test, song_that_ends_its_track_stops_where_it_went_wrong)
{
    // Notes before the fault are played; the fault stops the song in that step.
    play(song_image(bytes{0x00, 0x90, 0x3C, 0x40, 0x69, 0x91, 0x40, 0x40, 0x00, 0xF4}));
    EXPECT_EQ(step(), 6u);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(step(), 0u);
    EXPECT_EQ(sounding_note(1), 0x40);
    EXPECT_EQ(playing, 0);
}

}
