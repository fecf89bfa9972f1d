// Opening the driver, initialisation and the switch between melodic and rhythm mode.
#include "driver/fm_driver.h"

namespace {
// Percussion tuning on entering rhythm mode: the tom-tom on channel 8 and,
// a fifth above it, the snare drum and hi-hat on channel 7.
constexpr uint8_t tom_tom_start_note = 24;
constexpr uint8_t snare_drum_start_note = 31;
constexpr uint8_t timers_init = 0x06;
}

uint8_t fm_open(uint16_t port)
{
    io_port = port;
    const uint8_t present = fm_probe();
    // Initialised either way: the caller decides what an absent card means.
    fm_init();
    return present;
}

void fm_init()
{
    for (uint16_t reg = reg_first; reg <= reg_last; ++reg)
        fm_write(reg, 0);
    fm_write(reg_timer_control, timers_init);

    for (uint8_t voice = 0; voice < channel_count; ++voice) {
        voice_note[voice] = 0;
        voice_keyon[voice] = 0;
        voice_bend[voice] = bend_center;
    }
    for (uint8_t voice = 0; voice < rhythm_voice_count; ++voice)
        voice_volume[voice] = full_volume;

    fm_set_rhythm(0);
    fm_set_globals(0, 0, 0);
    fm_set_bend_range(1);
    fm_set_wave_select(1);
}

void fm_set_rhythm(uint16_t mode)
{
    if (mode) {
        // Tuned while the old mode still holds, with whatever key-on bits the channels carry.
        voice_note[tom_tom_voice] = tom_tom_start_note;
        voice_bend[tom_tom_voice] = bend_center;
        fm_update_frequency(tom_tom_voice);
        voice_note[snare_drum_voice] = snare_drum_start_note;
        voice_bend[snare_drum_voice] = bend_center;
        fm_update_frequency(snare_drum_voice);
    }
    rhythm_mode = mode ? 1 : 0;
    voice_count = mode ? rhythm_voice_count : melodic_voice_count;
    rhythm_bits = 0;
    fm_load_default_operators();
    fm_update_rhythm_reg();
}
