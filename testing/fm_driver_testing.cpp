// Program-start state for tests: every driver variable back to zero.
#include <string.h>

#include "driver/fm_driver.h"
#include "testing/fm_driver_testing.h"

void fm_reset_state()
{
    // Scalars first, then arrays; a driver variable not listed here keeps whatever a previous test
    // left in it.
    io_port = 0;
    rhythm_mode = 0;
    voice_count = 0;
    am_depth = 0;
    vib_depth = 0;
    note_select = 0;
    rhythm_bits = 0;
    wave_select = 0;
    bend_range = 0;
    memset(voice_volume, 0, sizeof voice_volume);
    memset(slot_params, 0, sizeof slot_params);
    memset(voice_note, 0, sizeof voice_note);
    memset(voice_bend, 0, sizeof voice_bend);
    memset(voice_keyon, 0, sizeof voice_keyon);
    memset(voice_b0, 0, sizeof voice_b0);
}
