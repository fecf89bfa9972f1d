#pragma once
// A machine for tests: a BIOS tick counter that rises by a set step on every
// reading (and wraps at midnight), a keyboard fed from a script, and a console
// that keeps what is written. Install them with the scoped_* helpers.
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <string>

#include "platform/posix/host_machine.h"

// Ticks from one midnight to the next: the BIOS count runs 0 to 0x1800AF.
constexpr uint32_t ticks_per_day = 0x1800B0;

class scripted_machine final : public host_machine {
public:
    bios_ticks ticks() override
    {
        deliver_due_keys();
        const bios_ticks now{static_cast<uint16_t>(count >> 16), static_cast<uint16_t>(count)};
        ++tick_reads;
        count = (count + tick_step) % ticks_per_day;
        return now;
    }

    uint8_t key_waiting() override
    {
        ++key_tests;
        deliver_due_keys();
        // A wait that has gone wrong must not hang the test: a key ends it.
        if (tick_reads > runaway_reads)
            return 1;
        return keys.empty() ? 0 : 1;
    }

    uint8_t read_key() override
    {
        ++key_reads;
        if (keys.empty())
            return 0xFF;
        const uint8_t key = keys.front();
        keys.pop_front();
        return key;
    }

    // The key arrives in the buffer once the counter has been read `reads` times.
    void key_after_reads(size_t reads, uint8_t key) { arrivals.emplace(reads, key); }

    uint32_t count = 0;       // the BIOS count the next reading returns
    uint32_t tick_step = 1;   // how far the count moves per reading; 0 freezes it
    size_t tick_reads = 0;
    size_t key_tests = 0;
    size_t key_reads = 0;
    size_t runaway_reads = 5'000'000;
    std::deque<uint8_t> keys;  // waiting in the keyboard buffer, oldest first
    std::multimap<size_t, uint8_t> arrivals;

private:
    void deliver_due_keys()
    {
        while (!arrivals.empty() && arrivals.begin()->first <= tick_reads) {
            keys.push_back(arrivals.begin()->second);
            arrivals.erase(arrivals.begin());
        }
    }
};

class captured_console final : public console_sink {
public:
    void write(const char* text, size_t length) override { output.append(text, length); }
    std::string output;
};

class scoped_machine {
public:
    explicit scoped_machine(host_machine& machine) : previous_(host_install_machine(&machine)) {}
    ~scoped_machine() { host_install_machine(previous_); }
    scoped_machine(const scoped_machine&) = delete;
    scoped_machine& operator=(const scoped_machine&) = delete;

private:
    host_machine* previous_;
};

class scoped_console {
public:
    explicit scoped_console(console_sink& console) : previous_(host_install_console(&console)) {}
    ~scoped_console() { host_install_console(previous_); }
    scoped_console(const scoped_console&) = delete;
    scoped_console& operator=(const scoped_console&) = delete;

private:
    console_sink* previous_;
};
