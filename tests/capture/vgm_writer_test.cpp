// The VGM capture: header, wait encoding, the bus-time to sample conversion, and
// a file that stays playable while it is being written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/vgm_writer.h"
#include "tests/capture/vgm_parse.h"

namespace {
// Bus times are in nanoseconds: one second of them is 44,100 samples.
constexpr uint64_t second = 1'000'000'000;

// The process id keeps concurrent test runs from sharing a file.
std::string temporary_path(const char* name)
{
    return (std::filesystem::temp_directory_path() /
            (std::string("velto_") + std::to_string(getpid()) + "_" + name)).string();
}

TEST(vgm_writer, waits_use_the_shortest_commands)
{
    struct wait_case { uint64_t samples; std::vector<uint8_t> bytes; };
    // The cases cover the encoding rules. 1 to 16 samples take one 0x7n byte. 735 and 882 have
    // their own bytes. Other counts use 0x61 with a 16-bit count. Counts past 65535 are split into
    // full 0x61 chunks, and the rest is encoded by the same rules, so 65536 ends in 0x70.
    const wait_case cases[] = {
        {0, {}},
        {1, {0x70}},
        {16, {0x7F}},
        {17, {0x61, 17, 0}},
        {735, {0x62}},
        {882, {0x63}},
        {12111, {0x61, 0x4F, 0x2F}},     // one step of the song, 5 BIOS ticks
        {65535, {0x61, 0xFF, 0xFF}},
        {65536, {0x61, 0xFF, 0xFF, 0x70}},
        {65535 + 735, {0x61, 0xFF, 0xFF, 0x62}},
        {2 * 65535 + 100, {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x61, 100, 0}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        vgm_encode_wait(c.samples, bytes);
        EXPECT_EQ(bytes, c.bytes) << c.samples;
    }
}

TEST(vgm_writer, bus_time_becomes_whole_samples_without_drift)
{
    EXPECT_EQ(vgm_samples_at(0), 0u);
    // One sample is 10^9 / 44100 ≈ 22675.7 ns and the count is rounded down, so 22675 ns is still
    // sample 0.
    EXPECT_EQ(vgm_samples_at(22675), 0u);   // one sample is 22,675.7 ns
    EXPECT_EQ(vgm_samples_at(22676), 1u);
    EXPECT_EQ(vgm_samples_at(second), 44100u);
    // The next case, 10^15 ns times 44,100, is about 4.4e19, beyond 2^64. It holds only if the
    // conversion never forms that product in 64 bits.
    EXPECT_EQ(vgm_samples_at(3600 * second), 3600u * 44100);
    // Far beyond a day the count is still exact.
    EXPECT_EQ(vgm_samples_at(1'000'000 * second), 1'000'000ull * 44100);

    // Waits between writes every 1/3 ms add up to the exact total: no rounding accumulates.
    std::vector<uint8_t> bytes;
    uint64_t emitted = 0;
    // Each step of 1/3 ms is about 14.7 samples, so single waits are 14 or 15. Each wait is the
    // difference of absolute counts, so the waits add up to exactly samples_at(10 s) = 441,000.
    for (uint64_t k = 1; k <= 30000; ++k) {
        const uint64_t at = vgm_samples_at(k * second / 3000);
        vgm_encode_wait(at - emitted, bytes);
        emitted = at;
    }
    EXPECT_EQ(emitted, 10u * 44100);
}

TEST(vgm_writer, file_holds_the_writes_at_their_times)
{
    const std::string path = temporary_path("writes.vgm");
    {
        vgm_writer capture;
        std::string error;
        ASSERT_TRUE(capture.open(path, error)) << error;
        capture.write_register(0, 0x01, 0x20);
        // 8000 ns is about 0.35 samples, which rounds down to sample 0.
        capture.write_register(8000, 0x04, 0x06);
        // Half a second is sample 22050. The next write at the same time gets no wait between
        // them, so both are stamped 22050.
        capture.write_register(second / 2, 0xA0, 0x41);
        capture.write_register(second / 2, 0xB0, 0x32);
        // Finishing at 2 s pads the waits to 88,200 samples, which both total_samples and
        // samples_at_end report.
        capture.finish(2 * second);
    }
    const vgm_file file = vgm_parse(read_file_bytes(path));
    std::filesystem::remove(path);
    ASSERT_EQ(file.problem, "");
    EXPECT_EQ(file.version, 0x151u);
    EXPECT_EQ(file.ym3812_clock, 3579545u);
    EXPECT_EQ(file.data_offset, 0x80u);
    EXPECT_EQ(file.total_samples, 2u * 44100);
    EXPECT_EQ(file.samples_at_end, 2u * 44100);
    ASSERT_EQ(file.writes.size(), 4u);
    const vgm_write expected[] = {{0, 0x01, 0x20}, {0, 0x04, 0x06}, {22050, 0xA0, 0x41}, {22050, 0xB0, 0x32}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(file.writes[i].sample, expected[i].sample) << i;
        EXPECT_EQ(file.writes[i].reg, expected[i].reg) << i;
        EXPECT_EQ(file.writes[i].value, expected[i].value) << i;
    }
}

TEST(vgm_writer, file_is_playable_at_every_flush_point)
{
    const std::string path = temporary_path("flushed.vgm");
    vgm_writer capture;
    std::string error;
    ASSERT_TRUE(capture.open(path, error)) << error;
    // Straight after open, the file already has a valid header, a matching end-of-file offset and
    // an end mark.
    EXPECT_EQ(vgm_parse(read_file_bytes(path)).problem, "") << "a file just opened";

    capture.write_register(0, 0x20, 0x01);
    // A second of bus time later the buffer goes to the file on its own.
    capture.write_register(second, 0x40, 0x10);
    // Read mid-run, as if the process had been killed here, the file must already parse with both
    // writes and a total of one second.
    vgm_file killed = vgm_parse(read_file_bytes(path));
    ASSERT_EQ(killed.problem, "");
    EXPECT_EQ(killed.writes.size(), 2u);
    EXPECT_EQ(killed.total_samples, 44100u);

    // 100 ns past one second is still sample 44100.
    capture.write_register(second + 100, 0x60, 0xF0);
    capture.flush();
    capture.write_register(3 * second, 0x80, 0x77);
    capture.finish(4 * second);
    const vgm_file finished = vgm_parse(read_file_bytes(path));
    std::filesystem::remove(path);
    ASSERT_EQ(finished.problem, "");
    ASSERT_EQ(finished.writes.size(), 4u);
    // The write at 3 s lands at sample 132,300.
    EXPECT_EQ(finished.writes[3].sample, 3u * 44100);
    EXPECT_EQ(finished.total_samples, 4u * 44100);
}

TEST(vgm_writer, unwritable_path_is_reported)
{
    vgm_writer capture;
    std::string error;
    EXPECT_FALSE(capture.open("/nonexistent-directory/run.vgm", error));
    // The error names the VELTO_CAPTURE setting together with the path.
    EXPECT_NE(error.find("VELTO_CAPTURE=/nonexistent-directory/run.vgm"), std::string::npos) << error;
    EXPECT_FALSE(capture.is_open());
    capture.write_register(0, 1, 2);  // ignored, no crash
    // finish on a writer that never opened must also do nothing.
    capture.finish(second);

    // A device that takes no data: the header cannot be written.
    vgm_writer full;
    // /dev/full opens, but every write to it fails.
    EXPECT_FALSE(full.open("/dev/full", error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}
}
