#pragma once
// Stand-ins for the devices behind board links: each records what reaches it,
// with the moment it arrived, and can take as long as a real line would.
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include "card/link_device.h"

inline uint64_t stand_in_clock_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// Timing checks: a write is typically within a few milliseconds of its time;
// on a machine whose two cores many programs share, the scheduler may now and
// then hold a thread back for tens of milliseconds.
constexpr int64_t typical_timing_room_ns = 5'000'000;
constexpr int64_t scheduling_room_ns = 50'000'000;

// Everything a stand-in saw, shared with the test that keeps it after the link
// (which owns the device) is gone.
struct serial_record {
    std::mutex lock;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> arrival_ns;  // one per byte
    bool fail = false;
};

// A serial line; with `bytes_per_second` it takes each transfer's time on a
// wire of that speed, as a real port's blocking write does once its buffer is full.
class recording_serial_line final : public serial_line {
public:
    recording_serial_line(serial_record& record, uint64_t bytes_per_second = 0)
        : record(record), bytes_per_second(bytes_per_second)
    {
    }

    bool send(const uint8_t* data, size_t count, std::string& error) override
    {
        if (record.fail) {
            error = "the stand-in line is unplugged";
            return false;
        }
        if (bytes_per_second > 0) {
            const uint64_t until = stand_in_clock_ns() + count * 1'000'000'000u / bytes_per_second;
            timespec wait{static_cast<time_t>(until / 1'000'000'000u), static_cast<long>(until % 1'000'000'000u)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wait, nullptr);
        }
        std::lock_guard<std::mutex> held(record.lock);
        const uint64_t now = stand_in_clock_ns();
        record.bytes.insert(record.bytes.end(), data, data + count);
        record.arrival_ns.insert(record.arrival_ns.end(), count, now);
        return true;
    }

private:
    serial_record& record;
    uint64_t bytes_per_second;
};

struct line_event {
    bool control;   // false: data lines
    uint8_t value;  // raw register value
};

struct parallel_record {
    std::mutex lock;
    std::vector<line_event> events;
    std::vector<uint64_t> arrival_ns;
};

class recording_parallel_port final : public parallel_port {
public:
    explicit recording_parallel_port(parallel_record& record) : record(record) {}
    bool write_data(uint8_t value, std::string&) override { return add({false, value}); }
    bool write_control(uint8_t raw, std::string&) override { return add({true, raw}); }

private:
    bool add(line_event event)
    {
        std::lock_guard<std::mutex> held(record.lock);
        record.events.push_back(event);
        record.arrival_ns.push_back(stand_in_clock_ns());
        return true;
    }
    parallel_record& record;
};

// One call on the FM device: a reset, a mode, or a register group.
struct fm_record_entry {
    enum { reset, mode, group } what;
    int mode_value;
    fm_call call;
    uint64_t arrival_ns;
};

struct fm_record {
    std::mutex lock;
    std::vector<fm_record_entry> entries;
};

// With `ns_per_register` each register of a group takes as long as the kernel
// driver's waits on an OPL2-type card.
class recording_fm_device final : public fm_device {
public:
    explicit recording_fm_device(fm_record& record, uint64_t ns_per_register = 0)
        : record(record), ns_per_register(ns_per_register)
    {
    }
    bool reset(std::string&) override { return add({fm_record_entry::reset, 0, {}, 0}, 0); }
    bool set_mode(int mode, std::string&) override { return add({fm_record_entry::mode, mode, {}, 0}, 0); }
    bool call(const fm_call& call, std::string&) override
    {
        const unsigned registers = call.kind == fm_call_kind::voice ? 6 : 2;
        return add({fm_record_entry::group, 0, call, 0}, registers);
    }

private:
    bool add(fm_record_entry entry, unsigned registers)
    {
        if (ns_per_register > 0) {
            const uint64_t until = stand_in_clock_ns() + registers * ns_per_register;
            while (stand_in_clock_ns() < until) {
            }
        }
        std::lock_guard<std::mutex> held(record.lock);
        entry.arrival_ns = stand_in_clock_ns();
        record.entries.push_back(entry);
        return true;
    }
    fm_record& record;
    uint64_t ns_per_register;
};
