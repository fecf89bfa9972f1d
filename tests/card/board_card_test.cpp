// veltotest's own run on the parallel-port boards and the ALSA FM device, each
// stood in by a seam that records the line levels or the device calls: decoded
// from the board's side, the stream is the run's VGM capture between a reset at
// start-up and the silencing at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/vgm_writer.h"
#include "card/board_card.h"
#include "card/card_bus.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/host_machine.h"
#include "tests/capture/vgm_parse.h"
#include "tests/card/link_decoders.h"
#include "veltotest/veltotest.h"

namespace {
constexpr uint64_t millisecond = 1'000'000;

class quiet_console final : public console_sink {
public:
    void write(const char*, size_t) override {}
};

// The keyboard of one unattended run: a key once the clock's time is up.
class timed_keyboard final : public host_machine {
public:
    bios_ticks ticks() override
    {
        host_current_clock().poll_moment();
        return bios_ticks_at(host_current_clock().now());
    }
    uint8_t key_waiting() override
    {
        host_current_clock().poll_moment();
        return !key_read && host_current_clock().time_is_up() ? 1 : 0;
    }
    uint8_t read_key() override
    {
        key_read = true;
        return ' ';
    }

private:
    bool key_read = false;
};

// One unattended veltotest run of `song_ms` on `board`, its writes captured.
vgm_file run_on(board_link& board, uint64_t song_ms)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velto_board_card_" + std::to_string(getpid()) + ".vgm")).string();
    vgm_writer capture;
    std::string error;
    EXPECT_TRUE(capture.open(path, error)) << error;
    EXPECT_TRUE(board.start(error)) << error;
    card_bus shadow(card_kind::board, 0x388, nullptr, &capture);
    link_pacer pacer(board);
    pacer.begin();
    board_bus front(shadow, pacer, 0x388);
    board_card_clock clock(shadow, pacer, true, song_ms * millisecond);
    quiet_console console;
    timed_keyboard keyboard;
    host_machine* previous_machine = host_install_machine(&keyboard);
    io_bus* previous_bus = host_install_bus(&front);
    host_clock* previous_clock = host_install_clock(&clock);
    console_sink* previous_console = host_install_console(&console);
    const char* argv[] = {"veltotest", nullptr};
    EXPECT_EQ(veltotest_main(1, argv), 0);
    host_install_console(previous_console);
    host_install_machine(previous_machine);
    host_install_clock(previous_clock);
    host_install_bus(previous_bus);
    pacer.finish();
    EXPECT_TRUE(board.finish(error)) << error;
    capture.finish(shadow.bus_time());
    // Paced by the real clock: the song took its time.
    EXPECT_GE(pacer.elapsed_ns(), song_ms * millisecond);
    const vgm_file file = vgm_parse(read_file_bytes(path));
    std::filesystem::remove(path);
    return file;
}

size_t lpt_reset_length(const std::vector<decoded_write>& writes, size_t from, bool opl3)
{
    size_t at = from;
    for (uint16_t reg = 0x01; reg <= 0xF5; ++reg, ++at)
        if (at >= writes.size() || writes[at] != decoded_write{reg, 0})
            return 0;
    if (opl3) {
        for (uint16_t reg = 0x101; reg <= 0x1F5; ++reg)
            if (reg != 0x105 && (at >= writes.size() || writes[at++] != decoded_write{reg, 0}))
                return 0;
        if (at >= writes.size() || writes[at++] != decoded_write{0x105, 0})
            return 0;
    }
    return at - from;
}

TEST(board_card, parallel_port_boards_get_the_captured_writes_between_reset_and_silence)
{
    for (const bool opl3 : {false, true}) {
        SCOPED_TRACE(opl3 ? "opl3lpt" : "opl2lpt");
        parallel_record lines;
        auto board = lpt_link(std::make_unique<recording_parallel_port>(lines), opl3);
        const vgm_file capture = run_on(*board, 1500);
        ASSERT_EQ(capture.problem, "");
        EXPECT_EQ(lines.events.front().control, true) << "the strobe goes idle first";
        EXPECT_EQ(lines.events.front().value, lpt_control_idle);
        const std::vector<decoded_write> writes = decode_lpt(lines.events);
        const size_t start = lpt_reset_length(writes, 0, opl3);
        ASSERT_GT(start, 0u);
        ASSERT_GE(writes.size(), start + capture.writes.size());
        for (size_t i = 0; i < capture.writes.size(); ++i)
            ASSERT_EQ(writes[start + i], (decoded_write{capture.writes[i].reg, capture.writes[i].value})) << i;
        // Then the silencing (9 key-offs, percussion, 18 levels) and the reset.
        const size_t tail = start + capture.writes.size();
        EXPECT_EQ(writes.size() - tail, 9 + 1 + 18 + lpt_reset_length(writes, tail + 28, opl3));
        EXPECT_GT(lpt_reset_length(writes, tail + 28, opl3), 0u);
    }
}

TEST(board_card, the_fm_device_gets_every_reachable_captured_write_in_order_between_resets)
{
    fm_record calls;
    auto board = fm_device_link(std::make_unique<recording_fm_device>(calls), false);
    const vgm_file capture = run_on(*board, 1500);
    ASSERT_EQ(capture.problem, "");
    ASSERT_GE(calls.entries.size(), 3u);
    EXPECT_EQ(calls.entries[0].what, fm_record_entry::reset);
    EXPECT_EQ(calls.entries[1].what, fm_record_entry::mode);
    EXPECT_EQ(calls.entries[1].mode_value, 0);
    EXPECT_EQ(calls.entries.back().what, fm_record_entry::mode);
    EXPECT_EQ(calls.entries[calls.entries.size() - 2].what, fm_record_entry::reset);

    // Every captured write the device can carry appears in its group, in the
    // capture's order; the unreachable ones (the probe's timers, 01) do not.
    std::vector<decoded_write> decoded;
    for (const fm_record_entry& entry : calls.entries)
        for (const decoded_write& write : decode_fm_call(entry.call, false))
            decoded.push_back(write);
    fm_register_image reachable;
    size_t at = 0;
    size_t carried = 0;
    for (const vgm_write& write : capture.writes) {
        if (fm_encode(reachable, {write.reg, write.value}).kind == fm_call_kind::none)
            continue;
        const uint8_t used = write.reg >= 0xE0 ? 0x03 : (write.reg & 0xF0) == 0xC0 ? 0x0F
                             : (write.reg & 0xF0) == 0xB0 && write.reg != 0xBD ? 0x3F : 0xFF;
        while (at < decoded.size() &&
               !(decoded[at].reg == write.reg && decoded[at].value == (write.value & used)))
            ++at;
        ASSERT_LT(at, decoded.size()) << "captured write " << carried << " to " << std::hex << int(write.reg);
        ++carried;
    }
    EXPECT_GT(carried, 300u);
}
}  // namespace
