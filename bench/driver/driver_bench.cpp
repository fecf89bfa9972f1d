// Cost per driver call over a bus that does nothing, so the figures show the
// driver's own work plus the 41 port accesses of each register write.
#include <benchmark/benchmark.h>

#include "driver/fm_driver.h"
#include "platform/posix/io_bus.h"

namespace {
// An io_bus whose write and read do nothing, so the timings count only the driver's work;
// DoNotOptimize keeps the compiler from discarding the written value and with it the call.
class null_bus final : public io_bus {
public:
    void write(uint16_t, uint8_t value) override { benchmark::DoNotOptimize(value); }
    uint8_t read(uint16_t) override { return 0; }
};

struct driver_on_null_bus {
    null_bus bus;
    io_bus* previous;
    // The member initialiser installs the null bus before the constructor body runs, so fm_open
    // already talks to it; the bus that was installed before is kept and put back by the
    // destructor.
    driver_on_null_bus() : previous(host_install_bus(&bus))
    {
        fm_open(default_io_port);
    }
    ~driver_on_null_bus() { host_install_bus(previous); }
};

void bm_write(benchmark::State& state)
{
    driver_on_null_bus driver;
    for (auto _ : state)
        fm_write(reg_level, 0x3F);
}
BENCHMARK(bm_write);

void bm_melodic_note_on(benchmark::State& state)
{
    driver_on_null_bus driver;
    // The bend range and bend are set before the timed loop, so their cost is not measured.
    fm_set_bend_range(2);
    fm_set_bend(0, 0x2345);
    int16_t note = 24;
    for (auto _ : state) {
        fm_note_on(0, note);
        // Steps the note through 24 to 100 and wraps, so successive iterations do not all ask for
        // one pitch.
        note = note == 100 ? 24 : static_cast<int16_t>(note + 1);
    }
}
BENCHMARK(bm_melodic_note_on);

void bm_set_timbre(benchmark::State& state)
{
    driver_on_null_bus driver;
    uint16_t timbre[timbre_length] = {1, 1, 3, 15, 5, 0, 1, 3, 15, 0, 0, 0, 1,
                                      0, 1, 1, 15, 7, 0, 2, 4, 0, 0, 0, 1, 0, 0, 0};
    for (auto _ : state)
        fm_set_timbre(4, timbre);
}
BENCHMARK(bm_set_timbre);
}
