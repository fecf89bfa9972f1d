// Plays arbitrary song images through the player and the driver, with a bus
// that answers nothing and a machine whose clock runs and whose keyboard is
// struck now and then, so every input ends after a bounded number of steps.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <memory>

#include "driver/fm_driver.h"
#include "platform/posix/host_machine.h"
#include "platform/posix/io_bus.h"
#include "player/song_player.h"
#include "testing/fm_driver_testing.h"

namespace {
class silent_bus final : public io_bus {
public:
    void write(uint16_t, uint8_t) override {}
    uint8_t read(uint16_t) override { return 0; }
};

class racing_machine final : public host_machine {
public:
    bios_ticks ticks() override
    {
        ++count;
        return {static_cast<uint16_t>(count >> 16), static_cast<uint16_t>(count)};
    }
    // A key now and then cuts the long waits short; the player never reads it.
    uint8_t key_waiting() override { return (++tests % 64) == 0 ? 1 : 0; }
    uint8_t read_key() override { return 0; }

    uint32_t count = 0;
    uint32_t tests = 0;
};

constexpr int most_steps = 256;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > song_max_length)
        return 0;
    static silent_bus bus;
    static racing_machine machine;
    host_install_bus(&bus);
    host_install_machine(&machine);

    // An exact-size copy, so a read past the image's end is caught.
    std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(image.get(), data, size);

    fm_reset_state();
    fm_open(default_io_port);
    song_play(image.get(), static_cast<uint32_t>(size));
    for (int step = 0; step < most_steps && playing; ++step)
        song_step();
    song_stop();
    song_start(nullptr, 0);
    return 0;
}
