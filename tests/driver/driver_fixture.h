#pragma once
// A driver at its program-start state, talking to a recording bus at 0x388.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "driver/fm_driver.h"
#include "testing/fm_driver_testing.h"
#include "testing/recording_bus.h"

class driver_test : public ::testing::Test {
protected:
    driver_test() : installation_(bus_)
    {
        fm_reset_state();
        io_port = default_io_port;
    }
    ~driver_test() override { fm_reset_state(); }

    // fm_init from a fresh start, then an empty log for what the test does next.
    void init_melodic()
    {
        fm_init();
        bus_.clear();
    }
    void init_rhythm()
    {
        fm_init();
        fm_set_rhythm(1);
        bus_.clear();
    }

    std::vector<register_write> writes() const { return bus_.register_writes(); }

    // The last value written to a register, or -1 if it was never written.
    int last_value(uint8_t reg) const
    {
        int value = -1;
        for (const register_write& w : writes())
            if (w.reg == reg)
                value = w.value;
        return value;
    }

    recording_bus bus_;

private:
    scoped_bus installation_;
};

inline std::vector<uint8_t> registers_of(const std::vector<register_write>& writes)
{
    std::vector<uint8_t> regs;
    for (const register_write& w : writes)
        regs.push_back(w.reg);
    return regs;
}

inline void PrintTo(const register_write& w, std::ostream* os)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X=%02X", w.reg, w.value);
    *os << text;
}
