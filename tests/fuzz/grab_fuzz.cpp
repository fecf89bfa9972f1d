// Grabbing from arbitrary register traffic: byte pairs are writes (register,
// value), and a register byte of 0xFF makes the value a wait. Every key-on is
// counted once in exactly one instrument, names run GRAB001, GRAB002, ... in
// order of first use, and no two instruments are the same sound.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "capture/grab.h"
#include "chip/opl2_registers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    chip_script script;
    uint32_t wait = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        if (data[i] == 0xFF) {
            wait += data[i + 1];
            continue;
        }
        script.commands.push_back({wait, data[i], data[i + 1], true});
        script.total_samples += wait;
        wait = 0;
    }
    std::vector<grabbed_instrument> grabbed;
    std::string error;
    if (!grab_instruments(script, grabbed, error))
        abort();  // this many bytes cannot key 9,999 sounds
    uint64_t previous_first = 0;
    uint64_t key_ons = 0;
    for (size_t i = 0; i < grabbed.size(); ++i) {
        char name[32];
        snprintf(name, sizeof name, "GRAB%03zu", i + 1);
        if (grabbed[i].sound.name != name || grabbed[i].first_keyed < previous_first || grabbed[i].key_ons == 0)
            abort();
        previous_first = grabbed[i].first_keyed;
        key_ons += grabbed[i].key_ons;
        if (grab_listing_line(grabbed[i]).rfind(name, 0) != 0)
            abort();
        for (size_t j = 0; j < i; ++j)
            if (grabbed[j].sound.drum == grabbed[i].sound.drum &&
                grabbed[j].sound.voices[0] == grabbed[i].sound.voices[0])
                abort();
    }
    // Each key-on is a key bit rising: count them independently of the grabber.
    uint8_t regs[256] = {};
    uint64_t rising = 0;
    for (const chip_command& c : script.commands) {
        const uint8_t before = regs[c.reg];
        regs[c.reg] = c.value;
        const bool rhythm = regs[reg_rhythm] & rhythm_mode_bit;
        if (c.reg >= reg_keyon_block && c.reg <= reg_keyon_block + 8) {
            if ((c.value & keyon_bit) && !(before & keyon_bit) && !(rhythm && c.reg >= reg_keyon_block + 6))
                ++rising;
        } else if (c.reg == reg_rhythm && rhythm) {
            const uint8_t held = (before & rhythm_mode_bit) ? before & 0x1F : 0;
            rising += static_cast<uint64_t>(__builtin_popcount(c.value & 0x1F & ~held));
        }
    }
    if (rising != key_ons)
        abort();
    return 0;
}
