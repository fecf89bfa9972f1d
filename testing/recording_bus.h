#pragma once
// A bus for tests: logs every port access in order and answers reads from a
// script. Install it with host_install_bus (or a scoped_bus) before driving the card.
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "chip/opl2_registers.h"
#include "platform/posix/io_bus.h"

struct port_access {
    uint16_t port;
    uint8_t value;  // the byte written, or the byte the read returned
    bool is_write;
    bool operator==(const port_access&) const = default;
};

// One chip register write: an address-port write followed by a data-port write.
struct register_write {
    uint8_t reg;
    uint8_t value;
    bool operator==(const register_write&) const = default;
};

class recording_bus final : public io_bus {
public:
    explicit recording_bus(uint16_t address_port = 0x388) : address_port_(address_port) {}

    void write(uint16_t port, uint8_t value) override
    {
        log.push_back({port, value, true});
        if (chip_status_ && port == address_port_ + 1 && last_address_ == reg_timer_control)
            follow_timer_control(value);
        if (port == address_port_)
            last_address_ = value;
    }

    uint8_t read(uint16_t port) override
    {
        uint8_t value = default_read;
        if (chip_status_ && port == address_port_)
            value = status_;
        const auto scripted = scripted_reads_.find(reads_);
        if (scripted != scripted_reads_.end())
            value = scripted->second;
        ++reads_;
        log.push_back({port, value, false});
        return value;
    }

    // The read with this ordinal (0 for the first read since construction or
    // clear) returns `value`; every other read returns default_read.
    void script_read(size_t ordinal, uint8_t value) { scripted_reads_[ordinal] = value; }

    // Status reads of the address port answer as a chip's timers would: writing
    // the timer control register with bit 7 clears the flags, starting an
    // unmasked timer sets its flag and IRQ at once. Scripted reads still win.
    void answer_as_chip() { chip_status_ = true; }

    // Every register write in order, paired from address-port and data-port writes.
    std::vector<register_write> register_writes() const
    {
        std::vector<register_write> writes;
        bool have_address = false;
        uint8_t address = 0;
        for (const port_access& access : log) {
            if (!access.is_write)
                continue;
            if (access.port == address_port_) {
                have_address = true;
                address = access.value;
            } else if (access.port == address_port_ + 1 && have_address) {
                writes.push_back({address, access.value});
                have_address = false;
            }
        }
        return writes;
    }

    size_t read_count() const { return reads_; }

    // Forgets the log, the read count and the script; the chip status keeps its mode.
    void clear()
    {
        log.clear();
        scripted_reads_.clear();
        reads_ = 0;
    }

    std::vector<port_access> log;
    uint8_t default_read = 0x00;

private:
    void follow_timer_control(uint8_t value)
    {
        if (value & timer_flags_reset) {
            status_ = 0;
            return;
        }
        if ((value & timer1_start) && !(value & timer1_mask))
            status_ |= status_irq | status_timer1;
        if ((value & timer2_start) && !(value & timer2_mask))
            status_ |= status_irq | status_timer2;
    }

    uint16_t address_port_;
    std::map<size_t, uint8_t> scripted_reads_;
    size_t reads_ = 0;
    bool chip_status_ = false;
    uint8_t status_ = 0;
    uint8_t last_address_ = 0;
};

// Installs a bus for the lifetime of a scope and puts the previous one back.
class scoped_bus {
public:
    explicit scoped_bus(io_bus& bus) : previous_(host_install_bus(&bus)) {}
    ~scoped_bus() { host_install_bus(previous_); }
    scoped_bus(const scoped_bus&) = delete;
    scoped_bus& operator=(const scoped_bus&) = delete;

private:
    io_bus* previous_;
};
