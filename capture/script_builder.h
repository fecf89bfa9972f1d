#pragma once
// Builds a chip script from writes and waits counted on another clock (VGM
// samples, DRO milliseconds, IMF ticks). Every write's chip position comes from
// the exact running total of the file's own units, so rounding never adds up.
#include <stdint.h>

#include "capture/chip_script.h"
#include "chip/opl2.h"

class script_builder {
public:
    script_builder(chip_script& target, uint64_t units_per_second) : script(target), units_per_second(units_per_second)
    {
        script = chip_script{};
    }

    // False once the script runs longer than a script may.
    bool wait(uint64_t units)
    {
        total_units += units;
        const uint64_t target = static_cast<uint64_t>(static_cast<unsigned __int128>(total_units) * opl2_clock_hz /
                                                      (72u * units_per_second));
        pending += target - chip_samples;
        chip_samples = target;
        return chip_samples <= chip_script_max_samples;
    }

    void write(uint8_t reg, uint8_t value)
    {
        script.commands.push_back({static_cast<uint32_t>(pending), reg, value, true});
        pending = 0;
    }

    // The waits after the last write become the script's tail.
    void finish()
    {
        script.total_samples = chip_samples;
        if (pending != 0)
            script.commands.push_back({static_cast<uint32_t>(pending), 0, 0, false});
        pending = 0;
    }

    uint64_t units() const { return total_units; }

private:
    chip_script& script;
    uint64_t units_per_second;
    uint64_t total_units = 0;
    uint64_t chip_samples = 0;
    uint64_t pending = 0;  // below the cap, so it fits a command's 32-bit wait
};
