// How fast each link to a real board takes register writes, and how late the
// built-in song's writes leave on it. Each board's device is a stand-in that
// takes as long as the real line would: serial boards at their line rate (10
// bits a byte), the parallel-port boards with the chip's waits the link itself
// makes, the ALSA FM device at the kernel driver's 40 us a register.
//
//   link_bench [song seconds, default 8]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "card/board_link.h"
#include "card/card_bus.h"
#include "card/card_clock.h"
#include "card/link_pacer.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/host_machine.h"
#include "platform/posix/io_bus.h"
#include "testing/link_stand_ins.h"
#include "veltotest/veltotest.h"

namespace {
constexpr uint64_t nanoseconds = 1'000'000'000;

struct timed_write {
    uint64_t bus_ns;
    link_write write;
};

// Notes every register write with its bus time on its way to the emulated chip.
class tap_bus final : public io_bus {
public:
    tap_bus(card_bus& chip, std::vector<timed_write>& writes) : chip(chip), writes(writes) {}
    void write(uint16_t port, uint8_t value) override
    {
        chip.write(port, value);
        if (port == 0x388)
            latch = value;
        else if (port == 0x389)
            writes.push_back({chip.bus_time(), {latch, value}});
    }
    uint8_t read(uint16_t port) override { return chip.read(port); }

private:
    card_bus& chip;
    std::vector<timed_write>& writes;
    uint8_t latch = 0;
};

class quiet_console final : public console_sink {
public:
    void write(const char*, size_t) override {}
};

// veltotest on the emulated card for `seconds` of unattended time.
std::vector<timed_write> builtin_song_writes(double seconds)
{
    std::vector<timed_write> writes;
    card_bus chip(card_kind::emulated, 0x388, nullptr, nullptr);
    tap_bus tap(chip, writes);
    virtual_card_clock clock(chip, static_cast<uint64_t>(seconds * nanoseconds));
    quiet_console console;
    io_bus* previous_bus = host_install_bus(&tap);
    host_clock* previous_clock = host_install_clock(&clock);
    console_sink* previous_console = host_install_console(&console);
    const char* argv[] = {"veltotest", nullptr};
    veltotest_main(1, argv);
    host_install_console(previous_console);
    host_install_clock(previous_clock);
    host_install_bus(previous_bus);
    return writes;
}

struct board_model {
    const char* name;
    link_kind kind;
    uint64_t bytes_per_second;  // serial line, 10 bits a byte
    uint64_t ns_per_register;   // FM device
};

constexpr board_model models[] = {
    {"opl2board (115,200 baud, 2-byte pairs)", link_kind::opl2board, 11'520, 0},
    {"opl3duo (115,200 baud, 3-byte frames)", link_kind::opl3duo, 11'520, 0},
    {"retrowave (2,000,000 baud, batched transfers)", link_kind::retrowave, 200'000, 0},
    {"opl2lpt (ppdev, 3.3 + 23 us waits)", link_kind::opl2lpt, 0, 0},
    {"opl3lpt (ppdev, 3.3 + 23 us waits)", link_kind::opl3lpt, 0, 0},
    {"alsa (FM hwdep, 40 us a register)", link_kind::alsa, 0, 40'000},
};

struct model_devices {
    serial_record serial;
    parallel_record parallel;
    fm_record fm;
};

std::unique_ptr<board_link> link_for(const board_model& model, model_devices& devices)
{
    switch (model.kind) {
    case link_kind::opl2board:
        return pair_link(std::make_unique<recording_serial_line>(devices.serial, model.bytes_per_second));
    case link_kind::opl3duo:
        return framed_link(std::make_unique<recording_serial_line>(devices.serial, model.bytes_per_second));
    case link_kind::retrowave:
        return retrowave_link(std::make_unique<recording_serial_line>(devices.serial, model.bytes_per_second));
    case link_kind::opl2lpt:
    case link_kind::opl3lpt:
        return lpt_link(std::make_unique<recording_parallel_port>(devices.parallel), model.kind == link_kind::opl3lpt);
    case link_kind::alsa: return fm_device_link(std::make_unique<recording_fm_device>(devices.fm, model.ns_per_register), false);
    }
    return nullptr;
}

// Writes a second when everything is due at once: the link's own pace.
double throughput(const board_model& model, const std::vector<timed_write>& song)
{
    model_devices devices;
    auto link = link_for(model, devices);
    link_pacer pacer(*link);
    pacer.begin();
    const size_t count = 4000;
    const uint64_t started = link_monotonic_ns();
    for (size_t i = 0; i < count; ++i)
        pacer.push(0, song[i % song.size()].write);
    pacer.finish();
    return static_cast<double>(count) * nanoseconds / static_cast<double>(link_monotonic_ns() - started);
}

// The song's writes made as the program makes them: each when the real clock
// reaches its bus time; a write held back by a full queue moves the program's
// time on, as the board's clock does.
uint64_t song_worst_lag(const board_model& model, const std::vector<timed_write>& song)
{
    model_devices devices;
    auto link = link_for(model, devices);
    std::string error;
    link->start(error);
    link_pacer pacer(*link);
    pacer.begin();
    uint64_t slip = 0;
    for (const timed_write& write : song) {
        const uint64_t due = write.bus_ns + slip;
        while (pacer.elapsed_ns() < due) {
            const uint64_t left = due - pacer.elapsed_ns();
            if (left > 200'000) {
                const timespec rest{0, 100'000};
                nanosleep(&rest, nullptr);
            }
        }
        pacer.push(due, write.write);
        const uint64_t now = pacer.elapsed_ns();
        if (now > write.bus_ns + slip + 1'000'000)
            slip = now - write.bus_ns;
    }
    pacer.finish();
    return pacer.worst_lag_ns();
}
}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 8.0;
    if (seconds <= 0) {
        fprintf(stderr, "usage: link_bench [song seconds]\n");
        return 2;
    }
    const std::vector<timed_write> song = builtin_song_writes(seconds);
    printf("built-in song: %zu register writes in %.1f s (a burst of %zu before the first note)\n", song.size(),
           seconds, static_cast<size_t>(std::count_if(song.begin(), song.end(), [&](const timed_write& w) {
               return w.bus_ns < song.front().bus_ns + 50'000'000;
           })));
    printf("%-48s %14s %16s\n", "link", "writes/s", "worst lag (ms)");
    for (const board_model& model : models) {
        const double rate = throughput(model, song);
        const uint64_t worst_lag = song_worst_lag(model, song);
        printf("%-48s %14.0f %16.2f\n", model.name, rate, worst_lag / 1e6);
        fflush(stdout);
    }
    return 0;
}
