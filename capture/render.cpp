#include "capture/render.h"

#include <memory>

namespace {

constexpr size_t block_samples = 4096;

// How the card comes up before the first command: /IC is held low for 8
// samples after power-on and the first write arrives 6 samples after its
// release. The LFO counter and the noise run through /IC while the envelope
// counter restarts, so this fixes all three against the script.
constexpr size_t reset_hold_samples = 8;
constexpr size_t reset_settle_samples = 6;

void render_wait(opl2_chip& chip, uint32_t samples, int16_t* block, const sample_sink& sink)
{
    while (samples > 0) {
        const size_t count = samples < block_samples ? samples : block_samples;
        opl2_generate(chip, block, count);
        sink(block, count);
        samples -= static_cast<uint32_t>(count);
    }
}

}  // namespace

void render_script(const chip_script& script, const sample_sink& sink)
{
    auto chip = std::make_unique<opl2_chip>();
    opl2_reset(*chip);
    opl2_generate(*chip, nullptr, reset_hold_samples);
    opl2_reset_pin(*chip);
    opl2_generate(*chip, nullptr, reset_settle_samples);
    auto block = std::make_unique<int16_t[]>(block_samples);
    for (const chip_command& command : script.commands) {
        render_wait(*chip, command.wait_samples, block.get(), sink);
        if (command.write)
            opl2_write(*chip, command.reg, command.value);
    }
}
