// The card test program: banner, port option, card probe, then the built-in song
// until a key is pressed.
#include "veltotest/veltotest.h"

#include "driver/fm_driver.h"
#include "platform/machine.h"
#include "player/song_player.h"
#include "veltotest/builtin_song.h"

namespace {
constexpr const char banner[] =
    "Velto Test Program V1.6  Copyright (c) 2026 Velto Audio. All rights reserved.";
constexpr const char no_card_message[] = "\nVelto board not found!";
constexpr const char stop_prompt[] = "Press any key to stop.";

// 0 to 15 for a hexadecimal digit, -1 for anything else.
int8_t hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int8_t>(c - 'A' + 10);
    return -1;
}

void silence_voices()
{
    for (uint16_t voice = 0; voice < song_voice_count; ++voice) {
        fm_set_volume(voice, 0);
        fm_note_off(voice);
    }
}

// Reads every key typed so far; an extended key brings a second code after its 0.
void discard_keys()
{
    while (machine_key_waiting())
        if (machine_read_key() == 0)
            machine_read_key();
}
}

uint16_t veltotest_port(int argc, const char* const* argv)
{
    if (argc < 2 || argv == nullptr || argv[1] == nullptr)
        return veltotest_default_port;
    const char* option = argv[1];
    // The first character is not looked at: /p, -p and xp all select a port.
    if (option[0] == '\0' || (option[1] != 'p' && option[1] != 'P'))
        return veltotest_default_port;
    uint16_t port = 0;
    for (const char* c = option + 2; hex_digit_value(*c) >= 0; ++c)
        port = static_cast<uint16_t>(port * 16 + hex_digit_value(*c));
    return port;
}

void veltotest_run()
{
    console_write_line(stop_prompt);
    while (playing) {
        song_step();
        if (machine_key_waiting()) {
            discard_keys();
            silence_voices();
            song_stop();
            return;
        }
    }
    // The song stopped itself on data it could not play: leave the card quiet too.
    silence_voices();
}

int veltotest_main(int argc, const char* const* argv)
{
    console_write_line(banner);
    const uint16_t port = veltotest_port(argc, argv);
    if (fm_open(port) == 0) {
        console_write_line(no_card_message);
        machine_card_missing(port);
        return 1;
    }
    song_play(builtin_song, builtin_song_length);
    veltotest_run();
    return 0;
}
