/*
 * Tests veltotest in two layers: the port option parser against a table of argument lists, and the
 * whole program run with a recording bus, scripted machine and captured console that the fixture
 * installs around each test. The program cases cover a missing board, a board at another port,
 * keys stopping the song, a song that ends by itself, and the built-in song played step by step
 * through the player. Each step of that song reads the clock six times, a count that several tests
 * rely on. The fixture resets driver state before and after each test, so the global driver and
 * player values the tests inspect start fresh.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/fm_driver.h"
#include "player/song_player.h"
#include "testing/fm_driver_testing.h"
#include "testing/recording_bus.h"
#include "tests/player/scripted_machine.h"
#include "veltotest/builtin_song.h"
#include "veltotest/veltotest.h"

namespace {

const std::string banner_line =
    "Velto Test Program V1.6  Copyright (c) 2026 Velto Audio. All rights reserved.\n";

// ---- Port option -----------------------------------------------------------------

struct port_case {
    std::vector<const char*> arguments;  // after the program name
    uint16_t port;
};
// As these rows expect, the second character must be 'p' or 'P' while the first may be any
// character, hex digits of either case are read up to the first other character, and only the low
// 16 bits survive. So "/p12345" gives 0x2345 and "/p388x" gives 0x388, while "/p" with no digits
// gives 0 rather than the default 0x388.
const port_case port_cases[] = {
    {{}, 0x388},
    {{"/p220"}, 0x220},
    {{"/P2A0"}, 0x2A0},
    {{"-p2a0"}, 0x2A0},
    {{"xp220"}, 0x220},
    {{"/p388x"}, 0x388},
    {{"/p12345"}, 0x2345},
    {{"/pFFFF"}, 0xFFFF},
    {{"/p"}, 0},
    {{"/pz"}, 0},
    {{"/q220"}, 0x388},
    {{"/"}, 0x388},
    {{""}, 0x388},
    {{"p220"}, 0x388},
    {{"/x", "/p220"}, 0x388},  // only the first argument counts
    {{"/p220", "/p330"}, 0x220},
};

TEST(veltotest_port, port_option_table)
{
    for (const port_case& row : port_cases) {
        // The program name goes first so that the row's first option sits where veltotest_port
        // looks for it.
        std::vector<const char*> argv = {"veltotest"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        // Labels each failure with the row's first argument, or "(none)" for the empty row.
        SCOPED_TRACE(row.arguments.empty() ? "(none)" : row.arguments[0]);
        EXPECT_EQ(veltotest_port(static_cast<int>(argv.size()), argv.data()), row.port);
    }
}

// ---- The program -----------------------------------------------------------------

class veltotest_program : public ::testing::Test {
protected:
    // Members are built in declaration order, so bus_, machine_ and console_ exist before the
    // scoped installations that refer to them, and the installations are destroyed first.
    veltotest_program()
        : bus_installation_(bus_), machine_installation_(machine_), console_installation_(console_)
    {
        fm_reset_state();
    }
    // Runs while the fakes are still installed: stopping, clearing the song pointer and resetting
    // leave no playing song or driver state behind for the next test.
    ~veltotest_program() override
    {
        song_stop();
        song_start(nullptr, 0);
        fm_reset_state();
    }

    int run(std::vector<const char*> arguments)
    {
        // The vector is taken by value, so prepending the program name leaves the caller's list
        // untouched.
        arguments.insert(arguments.begin(), "veltotest");
        return veltotest_main(static_cast<int>(arguments.size()), arguments.data());
    }

    // The register writes that silence voices 0 to 8 of melodic mode (9 and 10
    // do not exist there): each voice's two levels, then its key-off.
    static std::vector<uint8_t> silencing_registers()
    {
        std::vector<uint8_t> registers;
        for (uint8_t voice = 0; voice < 9; ++voice) {
            // 0x40 plus a slot's offset addresses that slot's level register, and 0xB0 plus the
            // voice addresses the voice's key-on register.
            registers.push_back(static_cast<uint8_t>(0x40 + slot_offset[voice_slots[0][voice][0]]));
            registers.push_back(static_cast<uint8_t>(0x40 + slot_offset[voice_slots[0][voice][1]]));
            registers.push_back(static_cast<uint8_t>(0xB0 + voice));
        }
        return registers;
    }

    recording_bus bus_;
    scripted_machine machine_;
    captured_console console_;

private:
    scoped_bus bus_installation_;
    scoped_machine machine_installation_;
    scoped_console console_installation_;
};

TEST_F(veltotest_program, no_card_prints_banner_and_message_and_fails)
{
    // bus_ never answers as a chip here, so detection fails at both the default and the given
    // port.
    for (const std::vector<const char*>& arguments : {std::vector<const char*>{}, {"/p220"}}) {
        console_.output.clear();
        EXPECT_EQ(run(arguments), 1);
        EXPECT_EQ(console_.output, banner_line + "\nVelto board not found!\n");
        // The port is recorded even though no board answered there.
        EXPECT_EQ(io_port, arguments.empty() ? 0x388 : 0x220);
        // The driver was initialised all the same; the song never started.
        EXPECT_EQ(voice_count, 9);
        EXPECT_EQ(playing, 0);
        // No clock reads means the playback loop never ran.
        EXPECT_EQ(machine_.tick_reads, 0u);
    }
}

TEST_F(veltotest_program, card_at_another_port_is_found_there)
{
    // card, installed over bus_ for the rest of the test, is the bus that answers as a chip; the
    // queued space key lets the run end.
    recording_bus card(0x220);
    card.answer_as_chip();
    scoped_bus installation(card);
    machine_.keys.push_back(' ');
    EXPECT_EQ(run({"-P220"}), 0);
    EXPECT_EQ(io_port, 0x220);
}

struct key_case {
    const char* name;
    // Bytes as the machine hands them out; an extended key is a 0x00 byte followed by its code,
    // and it is read as two keys.
    std::vector<uint8_t> keys;
};
const key_case key_cases[] = {
    {"one key", {'q'}},
    {"extended key", {0x00, 0x48}},
    {"keys typed ahead", {'a', 0x00, 0x3B, 'b', 'c'}},
};

TEST_F(veltotest_program, key_stops_the_song_and_silences_every_voice)
{
    bus_.answer_as_chip();
    for (const key_case& row : key_cases) {
        SCOPED_TRACE(row.name);
        // Each row runs the whole program again, so driver state, console text and the key count
        // start over.
        fm_reset_state();
        console_.output.clear();
        machine_.key_reads = 0;
        // The keys are typed during the third step's wait.
        const size_t arrival = machine_.tick_reads + 2 * 6 + 3;
        for (uint8_t key : row.keys)
            machine_.key_after_reads(arrival, key);

        EXPECT_EQ(run({}), 0);
        EXPECT_EQ(console_.output, banner_line + "Press any key to stop.\n");
        // One read per byte shows that the program drains typed-ahead keys, the extended prefix
        // included, and the empty queue shows that none is left.
        EXPECT_EQ(machine_.key_reads, row.keys.size());
        EXPECT_TRUE(machine_.keys.empty());
        EXPECT_EQ(playing, 0);

        // The last writes silence voices 0 to 10 in order, volume before note-off.
        const std::vector<register_write> writes = bus_.register_writes();
        const std::vector<uint8_t> expected = silencing_registers();
        // Guards the unsigned subtraction below, which would wrap if fewer writes were recorded
        // than expected.
        ASSERT_GE(writes.size(), expected.size());
        std::vector<uint8_t> tail;
        for (size_t i = writes.size() - expected.size(); i < writes.size(); ++i)
            tail.push_back(writes[i].reg);
        EXPECT_EQ(tail, expected);
        for (uint8_t voice = 0; voice < 9; ++voice) {
            EXPECT_EQ(voice_volume[voice], 0);
            EXPECT_EQ(voice_keyon[voice], 0);
        }
        // Clearing keeps this row's writes out of the next row's tail.
        bus_.clear();
    }
}

TEST_F(veltotest_program, song_that_stops_itself_ends_the_run_quietly)
{
    bus_.answer_as_chip();
    // veltotest_run is called directly, so the board is opened by hand and no banner is printed.
    fm_open(default_io_port);
    // One note and no end of track: the player stops at the end of the image.
    const std::vector<uint8_t> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xA4,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 8,
                                       0x00, 0x90, 0x3C, 0x40, 0x69, 0x80, 0x3C, 0x40};
    song_play(song.data(), static_cast<uint32_t>(song.size()));
    // Clearing after song_play leaves only the writes that veltotest_run makes.
    bus_.clear();
    veltotest_run();
    EXPECT_EQ(playing, 0);
    // No key was read, so the run ended because the player stopped and not because of a key.
    EXPECT_EQ(machine_.key_reads, 0u);
    EXPECT_EQ(console_.output, "Press any key to stop.\n");
    const std::vector<register_write> writes = bus_.register_writes();
    const std::vector<uint8_t> expected = silencing_registers();
    ASSERT_GE(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(writes[writes.size() - expected.size() + i].reg, expected[i]);
    // The song bytes are a local vector destroyed at the end of the body, before the fixture's
    // destructor runs, so the player's pointer to them is cleared here.
    song_start(nullptr, 0);
}

// ---- The built-in song through the player ------------------------------------------

TEST_F(veltotest_program, builtin_song_sets_up_then_loops_in_steps_of_five_ticks)
{
    bus_.answer_as_chip();
    ASSERT_EQ(fm_open(default_io_port), 1);
    song_play(builtin_song, builtin_song_length);
    ASSERT_EQ(playing, 1);

    size_t before = machine_.tick_reads;
    song_step();
    EXPECT_EQ(machine_.tick_reads - before, 6u);  // the start reading and 5 ticks
    EXPECT_EQ(rhythm_mode, 0);
    EXPECT_EQ(bend_range, 1);
    for (uint8_t voice = 0; voice < 9; ++voice) {
        EXPECT_EQ(slot_params[voice_slots[0][voice][0]][8], 0x1D) << "modulator level of voice " << int(voice);
        EXPECT_EQ(slot_params[voice_slots[0][voice][1]][2], 0xF6) << "carrier feedback of voice " << int(voice);
        EXPECT_EQ(voice_bend[voice], voice < 5 ? 0x2000 : 0x2666);
    }
    EXPECT_EQ(loop_status, 0x90);
    // The loop position, notes and key states after setup are the reference that each pass is
    // checked against.
    const uint16_t loop = loop_position;
    const std::vector<uint8_t> first_notes(voice_note, voice_note + 9);
    const std::vector<uint8_t> first_keys(voice_keyon, voice_keyon + 9);

    // Every step of three passes waits 5 ticks and the song keeps playing; each
    // pass starts with the same notes as the first.
    for (int pass = 0; pass < 3; ++pass) {
        // 64 steps make one pass, after which the player is expected back at loop_position.
        for (int i = 1; i <= 64; ++i) {
            before = machine_.tick_reads;
            song_step();
            // ASSERT stops at the first step that waits a different number of ticks and names its
            // pass and step.
            ASSERT_EQ(machine_.tick_reads - before, 6u) << "pass " << pass << " step " << i;
            ASSERT_EQ(playing, 1);
        }
        EXPECT_EQ(loop_position, loop);
        EXPECT_EQ(std::vector<uint8_t>(voice_keyon, voice_keyon + 9), first_keys);
        for (uint8_t voice = 0; voice < 9; ++voice) {
            // Only voices keyed on after the first step have their notes compared.
            if (first_keys[voice]) {
                EXPECT_EQ(voice_note[voice], first_notes[voice]);
            }
        }
    }
    song_stop();
}

}
