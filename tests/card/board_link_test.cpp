// Each link over a recording stand-in of its device, decoded from the board's
// side: the start-up brings the board back in step and resets the chip, writes
// arrive in order, the end silences every voice and resets the chip; and the
// pacing queue sends each write at its bus time, late but never lost when the
// link is slower than the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "card/board_link.h"
#include "card/link_pacer.h"
#include "tests/card/link_decoders.h"

namespace {
constexpr uint64_t millisecond = 1'000'000;

// One kind of board with its stand-in device and the decoder of what reached it.
struct board_under_test {
    const char* name;
    link_kind kind;
    serial_record serial;
    parallel_record parallel;
    fm_record fm;
    std::unique_ptr<board_link> link;

    board_under_test(const char* name, link_kind kind, uint64_t bytes_per_second = 0) : name(name), kind(kind)
    {
        switch (kind) {
        case link_kind::opl2board: link = pair_link(std::make_unique<recording_serial_line>(serial, bytes_per_second)); break;
        case link_kind::opl3duo: link = framed_link(std::make_unique<recording_serial_line>(serial, bytes_per_second)); break;
        case link_kind::retrowave:
            link = retrowave_link(std::make_unique<recording_serial_line>(serial, bytes_per_second));
            break;
        case link_kind::opl2lpt:
        case link_kind::opl3lpt:
            link = lpt_link(std::make_unique<recording_parallel_port>(parallel), kind == link_kind::opl3lpt);
            break;
        case link_kind::alsa: link = fm_device_link(std::make_unique<recording_fm_device>(fm), false); break;
        }
    }

    std::vector<decoded_write> decoded()
    {
        switch (kind) {
        case link_kind::opl2board: return decode_pairs(serial.bytes);
        case link_kind::opl3duo: return decode_framed(serial.bytes);
        case link_kind::retrowave: return decode_retrowave(serial.bytes);
        case link_kind::opl2lpt:
        case link_kind::opl3lpt: return decode_lpt(parallel.events);
        case link_kind::alsa: break;
        }
        std::vector<decoded_write> writes;
        for (const fm_record_entry& entry : fm.entries) {
            if (entry.what == fm_record_entry::reset)
                writes.push_back({0, 0, true});
            for (const decoded_write& write : decode_fm_call(entry.call, false))
                if (entry.what == fm_record_entry::group)
                    writes.push_back(write);
        }
        return writes;
    }

    // Boards without a reset of their own are reset by clearing every register.
    bool resets_by_rewriting() const
    {
        return kind == link_kind::opl3duo || kind == link_kind::opl2lpt || kind == link_kind::opl3lpt;
    }
};

std::vector<std::unique_ptr<board_under_test>> every_board()
{
    std::vector<std::unique_ptr<board_under_test>> boards;
    boards.push_back(std::make_unique<board_under_test>("opl2board", link_kind::opl2board));
    boards.push_back(std::make_unique<board_under_test>("opl3duo", link_kind::opl3duo));
    boards.push_back(std::make_unique<board_under_test>("retrowave", link_kind::retrowave));
    boards.push_back(std::make_unique<board_under_test>("opl2lpt", link_kind::opl2lpt));
    boards.push_back(std::make_unique<board_under_test>("opl3lpt", link_kind::opl3lpt));
    boards.push_back(std::make_unique<board_under_test>("alsa", link_kind::alsa));
    return boards;
}

// The length of the reset at `from`: a reset mark, or 0 written to every
// register 01-F5 (and of the second set, then 105, on an OPL3 board); 0 when
// there is no reset there.
size_t reset_length(const std::vector<decoded_write>& writes, size_t from)
{
    if (from < writes.size() && writes[from].reset)
        return 1;
    size_t at = from;
    for (uint16_t reg = 0x01; reg <= 0xF5; ++reg, ++at)
        if (at >= writes.size() || writes[at] != decoded_write{reg, 0})
            return 0;
    if (at < writes.size() && writes[at].reg >= 0x100) {
        for (uint16_t reg = 0x101; reg <= 0x1F5; ++reg)
            if (reg != 0x105 && (at >= writes.size() || writes[at++] != decoded_write{reg, 0}))
                return 0;
        if (at >= writes.size() || writes[at++] != decoded_write{0x105, 0})
            return 0;
    }
    return at - from;
}

const std::vector<link_write> song_writes = {
    {0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF2}, {0x80, 0x51}, {0xC0, 0x06}, {0xE0, 0x00}, {0x23, 0x03},
    {0x43, 0x00}, {0x63, 0xF2}, {0x83, 0xF1}, {0xE3, 0x00}, {0xBD, 0x20}, {0xA0, 0x98}, {0xB0, 0x31},
    {0xA4, 0x41}, {0xB4, 0x2A}, {0xBD, 0x31},
};

TEST(board_link, starts_in_step_and_reset_sends_in_order_and_ends_silenced_and_reset)
{
    for (auto& board : every_board()) {
        SCOPED_TRACE(board->name);
        std::string error;
        ASSERT_TRUE(board->link->start(error)) << error;
        const size_t start_length = board->decoded().size();
        ASSERT_TRUE(board->link->send(song_writes.data(), song_writes.size(), error)) << error;
        ASSERT_TRUE(board->link->finish(error)) << error;
        const auto writes = board->decoded();

        ASSERT_GT(start_length, 0u);
        EXPECT_EQ(reset_length(writes, 0), start_length);

        // What follows the start: the writes in order (an FM device carries each
        // in its register group, with the rest of the group around it).
        size_t at = start_length;
        for (const link_write& write : song_writes) {
            while (at < writes.size() && !(writes[at] == decoded_write{write.reg, write.value}))
                ++at;
            ASSERT_LT(at, writes.size()) << std::hex << write.reg;
        }

        // The end: every voice silent, then the chip reset.
        uint8_t chip[0x100] = {};
        for (size_t i = start_length; i < writes.size(); ++i) {
            const size_t reset = reset_length(writes, i);
            if (reset > 0 && i + reset == writes.size()) {
                for (unsigned channel = 0; channel < 9; ++channel)
                    EXPECT_FALSE(chip[0xB0 + channel] & 0x20) << channel;
                EXPECT_EQ(chip[0xBD] & 0x1F, 0);
                for (const uint8_t offset : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21})
                    EXPECT_EQ(chip[0x40 + offset] & 0x3F, 0x3F) << offset;
                EXPECT_EQ(chip[0xBD] & 0xE0, 0x20) << "rhythm mode and depths stay";
                break;
            }
            ASSERT_LT(i + 1, writes.size()) << "the stream does not end with a reset";
            if (!writes[i].reset && writes[i].reg < 0x100)
                chip[writes[i].reg] = writes[i].value;
        }
    }
}

TEST(board_link, the_first_bytes_bring_a_serial_board_back_in_step)
{
    struct first_bytes_case { link_kind kind; std::vector<uint8_t> first; };
    const first_bytes_case cases[] = {
        {link_kind::opl2board, {0xFF, 0xA5}},
        {link_kind::opl3duo, {0x00, 0x00, 0x80, 0x02, 0x00}},  // the rest of a cut frame, then 01 <- 00
        {link_kind::retrowave, {0x02, 0x00}},                  // chip-select released alone first
    };
    for (const auto& c : cases) {
        board_under_test board("serial", c.kind);
        std::string error;
        ASSERT_TRUE(board.link->start(error));
        ASSERT_GE(board.serial.bytes.size(), c.first.size());
        EXPECT_EQ(std::vector<uint8_t>(board.serial.bytes.begin(), board.serial.bytes.begin() + c.first.size()),
                  c.first)
            << link_kind_name(c.kind);
    }
}

TEST(board_link, nothing_follows_the_pair_reset_code_for_20_ms)
{
    board_under_test board("opl2board", link_kind::opl2board);
    std::string error;
    ASSERT_TRUE(board.link->start(error));
    ASSERT_TRUE(board.link->send(song_writes.data(), 1, error));
    ASSERT_EQ(board.serial.arrival_ns.size(), 4u);
    EXPECT_GE(board.serial.arrival_ns[2] - board.serial.arrival_ns[1], pair_reset_quiet_ns);
}

TEST(board_link, values_of_velto_card)
{
    struct choice_case { const char* value; bool names_a_link; link_kind kind; const char* device; bool malformed; };
    const choice_case cases[] = {
        {"opl2board:/dev/ttyUSB0", true, link_kind::opl2board, "/dev/ttyUSB0", false},
        {"opl3duo:/dev/ttyACM1", true, link_kind::opl3duo, "/dev/ttyACM1", false},
        {"retrowave:/dev/ttyACM0", true, link_kind::retrowave, "/dev/ttyACM0", false},
        {"opl2lpt:/dev/parport0", true, link_kind::opl2lpt, "/dev/parport0", false},
        {"opl3lpt:/dev/parport1", true, link_kind::opl3lpt, "/dev/parport1", false},
        {"alsa:hw:0,0", true, link_kind::alsa, "hw:0,0", false},
        {"alsa:hw:12,3", true, link_kind::alsa, "hw:12,3", false},
        {"opl2board:", false, link_kind::opl2board, "", true},
        {"opl2lpt:parport0", false, link_kind::opl2lpt, "", true},
        {"alsa:hw:0", false, link_kind::alsa, "", true},
        {"alsa:default", false, link_kind::alsa, "", true},
        {"alsa:hw:x,0", false, link_kind::alsa, "", true},
        {"hardware", false, link_kind::opl2board, "", false},
        {"sb16:/dev/dsp", false, link_kind::opl2board, "", false},
    };
    for (const auto& c : cases) {
        link_choice choice;
        std::string error;
        EXPECT_EQ(link_choice_parse(c.value, choice, error), c.names_a_link) << c.value;
        EXPECT_EQ(!error.empty(), c.malformed) << c.value << ": " << error;
        if (c.malformed) {
            EXPECT_NE(error.find(std::string("VELTO_CARD=") + c.value), std::string::npos) << error;
        }
        if (c.names_a_link) {
            EXPECT_EQ(choice.kind, c.kind) << c.value;
            EXPECT_EQ(choice.device, c.device) << c.value;
        }
    }
}

TEST(board_link, a_device_that_is_not_there_or_not_a_port_is_named_with_the_reason)
{
    struct open_case { link_choice choice; const char* reason; };
    const open_case cases[] = {
        {{link_kind::opl2board, "/dev/ttyNOSUCH9"}, "/dev/ttyNOSUCH9: no such device"},
        {{link_kind::retrowave, "/dev/null"}, "/dev/null is not a serial port"},
        {{link_kind::opl2lpt, "/dev/parportNOSUCH"}, "/dev/parportNOSUCH: no such device"},
        {{link_kind::opl3lpt, "/dev/null"}, "/dev/null: not a parallel port"},
        {{link_kind::alsa, "hw:99,0"}, "hw:99,0: no such sound card"},
        {{link_kind::alsa, "hw:7,0"}, "hw:7,0: no such sound card"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(board_link_open(c.choice, error), nullptr);
        EXPECT_EQ(error.rfind(std::string("VELTO_CARD=") + link_kind_name(c.choice.kind) + ":" + c.choice.device, 0),
                  0u)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error << " lacks " << c.reason;
    }
}

TEST(link_pacer, each_write_leaves_at_its_bus_time)
{
    board_under_test board("opl3duo", link_kind::opl3duo);
    std::string error;
    ASSERT_TRUE(board.link->start(error));
    const size_t start_bytes = board.serial.bytes.size();
    link_pacer pacer(*board.link);
    // Queued before the clock starts, so that nothing in this test makes them late.
    for (unsigned i = 0; i < 10; ++i)
        ASSERT_TRUE(pacer.push(i * 15 * millisecond, {static_cast<uint16_t>(0xA0 + i), static_cast<uint8_t>(i)}));
    const uint64_t before = link_monotonic_ns();
    pacer.begin();
    const uint64_t after = link_monotonic_ns();
    pacer.finish();
    ASSERT_EQ(board.serial.bytes.size(), start_bytes + 30);
    // Never early; typically late by a few milliseconds at most.
    std::vector<int64_t> lateness;
    for (unsigned i = 0; i < 10; ++i) {
        const uint64_t arrival = board.serial.arrival_ns[start_bytes + 3 * i];
        EXPECT_GE(arrival - before, i * 15 * millisecond) << i;
        lateness.push_back(static_cast<int64_t>(arrival - after) - static_cast<int64_t>(i * 15 * millisecond));
    }
    std::sort(lateness.begin(), lateness.end());
    EXPECT_LE(lateness[lateness.size() / 2], typical_timing_room_ns);
    EXPECT_LE(lateness.back(), scheduling_room_ns);
    EXPECT_EQ(pacer.writes_sent(), 10u);
    EXPECT_LE(static_cast<int64_t>(pacer.worst_lag_ns()), scheduling_room_ns);
}

TEST(link_pacer, a_burst_on_a_slow_line_goes_out_in_order_late_and_bounded)
{
    // 3-byte frames at 115,200 baud: about 3,840 writes a second.
    board_under_test board("opl3duo", link_kind::opl3duo, 11'520);
    link_pacer pacer(*board.link, 64);
    const uint64_t began = link_monotonic_ns();
    pacer.begin();
    std::vector<decoded_write> sent;
    // 400 writes 1 us of bus time apart; while the queue is full the program
    // waits, and its bus time moves on with the real time it waited.
    uint64_t bus_ns = 0;
    for (unsigned i = 0; i < 400; ++i) {
        const link_write write{static_cast<uint16_t>(0x20 + i % 0xD0), static_cast<uint8_t>(i)};
        ASSERT_TRUE(pacer.push(bus_ns, write));
        bus_ns = std::max(bus_ns + 1000, pacer.elapsed_ns());
        sent.push_back({write.reg, write.value});
    }
    pacer.finish();
    EXPECT_EQ(decode_framed(board.serial.bytes), sent);
    // No write waits longer than the line takes to carry a full queue and one
    // batch (at the pace the line kept here, which a loaded machine slows),
    // and what the machine's scheduler adds.
    const uint64_t line_write_time = 3 * 1'000'000'000ull / 11'520;
    const uint64_t kept_write_time = std::max(line_write_time, (link_monotonic_ns() - began) / 400);
    EXPECT_GT(pacer.worst_lag_ns(), 10 * line_write_time);
    EXPECT_LT(pacer.worst_lag_ns(),
              (64 + board_link::batch_limit) * kept_write_time + scheduling_room_ns);
}

TEST(link_pacer, a_failed_line_stops_the_program_with_its_reason)
{
    board_under_test board("opl2board", link_kind::opl2board);
    link_pacer pacer(*board.link, 4);
    pacer.begin();
    board.serial.fail = true;
    bool refused = false;
    for (unsigned i = 0; i < 50 && !refused; ++i)
        refused = !pacer.push(0, {0x20, 1});
    EXPECT_TRUE(refused);
    EXPECT_TRUE(pacer.failed());
    EXPECT_NE(pacer.failure().find("unplugged"), std::string::npos);
}
}  // namespace
