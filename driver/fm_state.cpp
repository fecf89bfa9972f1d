// The driver's module-level state and the global settings: registers 0x01, 0x08,
// 0xBD and the bend range.
#include "driver/fm_driver.h"

uint16_t io_port;
uint8_t rhythm_mode;
uint16_t voice_count;
uint8_t am_depth;
uint8_t vib_depth;
uint8_t note_select;
// The percussion key bits of 0xBD; fm_update_rhythm_reg ORs the depth and mode flags onto them,
// and fm_set_rhythm clears them on each mode switch.
uint8_t rhythm_bits;
uint16_t wave_select;
uint16_t bend_range;
uint8_t voice_volume[rhythm_voice_count];
uint8_t slot_params[slot_count][slot_record_length];
uint8_t voice_note[channel_count];
uint16_t voice_bend[channel_count];
uint8_t voice_keyon[channel_count];
uint8_t voice_b0[channel_count];

namespace {
constexpr uint16_t max_bend_range = 12;
}

void fm_set_wave_select(uint16_t state)
{
    // Any nonzero state stores test_waveform_enable, which goes into the test register as it is.
    wave_select = state ? test_waveform_enable : 0;
    // The stored waveforms come back at each slot's next load.
    for (uint8_t slot = 0; slot < slot_count; ++slot)
        fm_write(reg_waveform + slot_offset[slot], 0);
    fm_write(reg_test, wave_select);
}

void fm_set_bend_range(uint16_t range)
{
    // Kept within 1 to 12: 0 becomes 1 and 20 becomes 12.
    if (range > max_bend_range)
        range = max_bend_range;
    if (range == 0)
        range = 1;
    bend_range = range;
}

void fm_set_globals(uint16_t am, uint16_t vib, uint16_t split)
{
    am_depth = static_cast<uint8_t>(am);
    vib_depth = static_cast<uint8_t>(vib);
    note_select = static_cast<uint8_t>(split);
    fm_update_rhythm_reg();
    fm_update_split_reg();
}

void fm_update_rhythm_reg()
{
    uint8_t value = rhythm_bits;
    // Any nonzero depth sets its bit, so fm_set_globals(2, 0, 0) writes the same register value as
    // fm_set_globals(1, 0, 0).
    if (am_depth)
        value |= am_depth_bit;
    if (vib_depth)
        value |= vib_depth_bit;
    if (rhythm_mode)
        value |= rhythm_mode_bit;
    fm_write(reg_rhythm, value);
}

void fm_update_split_reg()
{
    fm_write(reg_note_select, note_select ? note_select_bit : 0);
}
