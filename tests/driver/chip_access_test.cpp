#include "driver_fixture.h"

namespace {
using chip_access = driver_test;

constexpr uint16_t address = 0x388;
constexpr uint16_t data = 0x389;

TEST_F(chip_access, write_sends_address_then_data_each_followed_by_its_settling_reads)
{
    fm_write(0x20, 0x5A);

    std::vector<port_access> expected{{address, 0x20, true}};
    for (int i = 0; i < 6; ++i)
        expected.push_back({address, 0x00, false});
    expected.push_back({data, 0x5A, true});
    for (int i = 0; i < 35; ++i)
        expected.push_back({address, 0x00, false});
    EXPECT_EQ(bus_.log, expected);
}

TEST_F(chip_access, write_sends_only_the_low_bytes)
{
    fm_write(0x1BD, 0x1FF);
    EXPECT_EQ(writes(), (std::vector<register_write>{{0xBD, 0xFF}}));
}

TEST_F(chip_access, write_follows_the_port_that_was_set)
{
    io_port = 0x220;
    recording_bus other(0x220);
    scoped_bus installed(other);
    fm_write(0x08, 0x40);
    ASSERT_EQ(other.log.size(), 43u);
    EXPECT_EQ(other.log[0], (port_access{0x220, 0x08, true}));
    EXPECT_EQ(other.log[7], (port_access{0x221, 0x40, true}));
    EXPECT_EQ(other.register_writes(), (std::vector<register_write>{{0x08, 0x40}}));
}

// The probe reads its two status bytes at fixed points of its port traffic:
// after two register writes (2 x 41 reads), and after two more writes and the
// 200-read wait.
constexpr size_t first_status_read = 2 * 41;
constexpr size_t second_status_read = first_status_read + 1 + 2 * 41 + 200;

TEST_F(chip_access, probe_writes_the_timer_registers_in_order)
{
    fm_probe();
    EXPECT_EQ(writes(), (std::vector<register_write>{
                            {0x04, 0x60}, {0x04, 0x80}, {0x02, 0xFF}, {0x04, 0x21}, {0x04, 0x60}, {0x04, 0x80}}));
    EXPECT_EQ(bus_.read_count(), 6 * 41 + 200 + 2u);
}

struct probe_case {
    uint8_t first_status;
    uint8_t second_status;
    uint8_t expected;
};
constexpr probe_case probe_cases[] = {
    {0x00, 0xC0, 1},  // chip: quiet before, IRQ and timer 1 after
    {0xFF, 0xFF, 0},  // empty bus floating high
    {0x00, 0xE0, 0},  // timer 2 flag set too
    {0x20, 0xC0, 0},  // a flag already set before the timer ran
    {0x1F, 0xDF, 1},  // the low five bits do not count
    {0x00, 0x00, 0},  // timer never fired
};

TEST_F(chip_access, probe_judges_the_two_status_bytes)
{
    for (const probe_case& c : probe_cases) {
        bus_.clear();
        bus_.default_read = 0x55;  // the delay reads must not be taken for status
        bus_.script_read(first_status_read, c.first_status);
        bus_.script_read(second_status_read, c.second_status);
        EXPECT_EQ(fm_probe(), c.expected) << std::hex << "statuses " << int(c.first_status) << ", "
                                          << int(c.second_status);
    }
}

TEST_F(chip_access, probe_finds_nothing_on_an_empty_bus)
{
    io_bus* const recording = host_install_bus(nullptr);
    EXPECT_EQ(fm_probe(), 0);
    host_install_bus(recording);
}

TEST_F(chip_access, probe_finds_a_bus_that_answers_like_the_chip)
{
    bus_.answer_as_chip();
    EXPECT_EQ(fm_probe(), 1);
}

TEST_F(chip_access, open_initialises_the_same_way_with_or_without_a_chip)
{
    bus_.answer_as_chip();
    EXPECT_EQ(fm_open(0x388), 1);
    const std::vector<register_write> with_chip = writes();
    EXPECT_EQ(io_port, 0x388);

    fm_reset_state();
    recording_bus silent;
    silent.default_read = 0xFF;
    scoped_bus installed(silent);
    EXPECT_EQ(fm_open(0x388), 0);
    EXPECT_EQ(silent.register_writes(), with_chip);
    EXPECT_EQ(voice_count, 9);
    EXPECT_EQ(bend_range, 1);
}
}
