// Register log and VGM readers: what they make of good files, and the file,
// line or offset they name for bad ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/chip_script.h"

namespace {

// Tests that the register-log and VGM readers turn text or images into a chip_script of timed
// register writes, and that bad input fails with an error naming the file and the line or byte
// offset. sum_of_waits adds up every command's wait_samples so a test can check that the
// per-command waits match script.total_samples. vgm_image wraps a command stream in a minimal
// header so the VGM tests can vary the version, the data offset field and the header size. The
// bad-input tables are checked by message prefix only.
uint64_t sum_of_waits(const chip_script& script)
{
    uint64_t total = 0;
    for (const chip_command& command : script.commands)
        total += command.wait_samples;
    return total;
}

TEST(register_log, writes_waits_comments_and_blank_lines)
{
    const std::string text =
        "# header comment\n"
        "w 20 01\n"
        "s 10\n"
        "\n"
        "  w b0 2A   # key on\r\n"
        "s 3\n"
        "s 2\n"
        "w BD 00\n"
        "s 7\n";
    chip_script script;
    std::string error;
    ASSERT_TRUE(read_register_log("song.log", text, script, error)) << error;
    // Four commands: the blank line, the comments, the CR and the lowercase hex add none, and the
    // trailing "s 7" becomes a wait-only entry.
    ASSERT_EQ(script.commands.size(), 4u);
    EXPECT_EQ(script.commands[0].wait_samples, 0u);
    EXPECT_EQ(script.commands[0].reg, 0x20);
    EXPECT_EQ(script.commands[0].value, 0x01);
    EXPECT_EQ(script.commands[1].wait_samples, 10u);
    EXPECT_EQ(script.commands[1].reg, 0xB0);
    EXPECT_EQ(script.commands[1].value, 0x2A);
    // "s 3" and "s 2" add up to the 5 samples waited before "w BD 00".
    EXPECT_EQ(script.commands[2].wait_samples, 5u);
    EXPECT_TRUE(script.commands[2].write);
    EXPECT_EQ(script.commands[3].wait_samples, 7u);
    EXPECT_FALSE(script.commands[3].write);
    // 0 + 10 + 5 + 7 = 22.
    EXPECT_EQ(script.total_samples, 22u);
}

struct bad_log_case {
    const char* text;
    const char* expected;  // start of the message, file and line included
};
constexpr bad_log_case bad_logs[] = {
    {"x 10 20\n", "bad.log:1: unknown command 'x'"},
    {"w 20\n", "bad.log:1: 'w' needs a register and a value"},
    {"w 2G 00\n", "bad.log:1: register '2G' is not a hex byte"},
    {"w 100 00\n", "bad.log:1: register '100' is not a hex byte"},
    {"w 20 -1\n", "bad.log:1: value '-1' is not a hex byte"},
    {"w 20 01 02\n", "bad.log:1: unexpected '02'"},
    {"s 10\n# fine\ns\n", "bad.log:3: 's' needs a sample count"},
    {"s 1.5\n", "bad.log:1: sample count '1.5'"},
    {"s 0x10\n", "bad.log:1: sample count '0x10'"},
    {"s 99999999999999999999999\n", "bad.log:1: sample count"},
    {"s 300000000\ns 300000000\n", "bad.log:2: the log runs longer than two hours"},
    {"w 20 01\nw\n", "bad.log:2: 'w' needs"},
};

TEST(register_log, bad_lines_are_named_by_file_and_line)
{
    for (const bad_log_case& c : bad_logs) {
        SCOPED_TRACE(c.text);
        chip_script script;
        std::string error;
        EXPECT_FALSE(read_register_log("bad.log", c.text, script, error));
        // rfind at position 0 returns 0 only when the error starts with the expected text, so
        // anything after it may change.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
}

// A VGM image: 64-byte header (or more), then the command stream.
std::string vgm_image(uint32_t version, uint32_t data_offset_field, const std::vector<uint8_t>& commands,
                      size_t header_size = 0x40)
{
    // The header is zero-filled, so every field not written here is zero.
    std::string image(header_size, '\0');
    image.replace(0, 4, "Vgm ");
    // Stores value little-endian, low byte first, at byte offset at.
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put32(0x08, version);
    put32(0x34, data_offset_field);
    image.append(commands.begin(), commands.end());
    // Written after the append so the end-of-file field counts the commands; it holds the size
    // measured from offset 4.
    put32(0x04, static_cast<uint32_t>(image.size() - 4));
    return image;
}

TEST(vgm, writes_and_waits_from_the_data_offset)
{
    struct layout {
        uint32_t version, offset_field;
        size_t header_size;
    };
    // 1.01: data at 0x40; 1.50 with offset 0 or 0x0C: 0x40; 1.51 with 0x4C: 0x80.
    const layout layouts[] = {{0x101, 0xDEAD, 0x40}, {0x150, 0, 0x40}, {0x150, 0x0C, 0x40}, {0x151, 0x4C, 0x80}};
    // The 1.50+ data offset is relative to 0x34: 0x34 + 0x0C = 0x40 and 0x34 + 0x4C = 0x80, while
    // 1.01 ignores 0xDEAD and an offset of 0 also means 0x40.
    for (const layout& l : layouts) {
        SCOPED_TRACE(testing::Message() << std::hex << l.version);
        // 0x5A writes register 0x20, then 0x61 waits 0xAC44 (44,100) samples, stored low byte
        // first, before the 0xB0 write; 0x66 ends the stream.
        const std::string image = vgm_image(l.version, l.offset_field,
                                            {0x5A, 0x20, 0x01, 0x61, 0x44, 0xAC, 0x5A, 0xB0, 0x2A, 0x66},
                                            l.header_size);
        chip_script script;
        std::string error;
        ASSERT_TRUE(read_vgm("a.vgm", image, script, error)) << error;
        ASSERT_EQ(script.commands.size(), 2u);
        EXPECT_EQ(script.commands[0].reg, 0x20);
        EXPECT_EQ(script.commands[1].reg, 0xB0);
        EXPECT_EQ(script.commands[1].value, 0x2A);
        // One second of 44,100 Hz is 49,715.9 chip samples.
        EXPECT_EQ(script.commands[1].wait_samples, 49715u);
    }
}

TEST(vgm, short_waits_add_up_without_drift)
{
    // 44,100 one-sample waits, then 60 NTSC frames (735) and 50 PAL frames (882):
    // each second must come to the chip's 3,579,545 / 72 samples, not 44,100.
    std::vector<uint8_t> commands{0x5A, 0x20, 0x01};
    // Each 0x70 waits one sample; 60 × 735 and 50 × 882 are each 44,100, so the stream holds three
    // seconds plus 16 samples.
    commands.insert(commands.end(), 44100, 0x70);
    commands.insert(commands.end(), 60, 0x62);
    commands.insert(commands.end(), 50, 0x63);
    commands.push_back(0x7F);  // 16 samples
    commands.push_back(0x66);
    chip_script script;
    std::string error;
    ASSERT_TRUE(read_vgm("w.vgm", vgm_image(0x150, 0, commands), script, error)) << error;
    const uint64_t vgm_samples = 3 * 44100 + 16;
    // 132,316 × 3,579,545 / 3,175,200, scaled once from the whole count; converting each
    // one-sample wait on its own would lose the 0.127 fraction 44,100 times.
    const uint64_t expected = vgm_samples * 3579545 / (72 * 44100);
    EXPECT_EQ(script.total_samples, expected);
    EXPECT_EQ(sum_of_waits(script), expected);
}

TEST(vgm, other_chips_commands_are_skipped)
{
    // SN76489 write, YM2612 write, a PCM data block, a DAC write with wait, then ours.
    const std::vector<uint8_t> commands = {0x50, 0x9F, 0x52, 0x28, 0xF0, 0x67, 0x66, 0x00, 0x03, 0x00, 0x00, 0x00,
                                           0xAA, 0xBB, 0xCC, 0x81, 0x5A, 0x40, 0x3F, 0x66};
    chip_script script;
    std::string error;
    ASSERT_TRUE(read_vgm("mix.vgm", vgm_image(0x150, 0, commands), script, error)) << error;
    ASSERT_EQ(script.commands.size(), 1u);
    EXPECT_EQ(script.commands[0].reg, 0x40);
    EXPECT_EQ(script.commands[0].value, 0x3F);
    EXPECT_EQ(script.commands[0].wait_samples, 1u);  // one 44.1 kHz sample is 1.127 chip samples
}

struct bad_vgm_case {
    const char* what;
    std::string image;
    const char* expected;
};

TEST(vgm, bad_files_are_named_by_file_and_offset)
{
    // Offsets point at the failing byte: the 24-byte image fails at 0x18, where the header is cut
    // short; 0x61 at 0x41 has one byte for a two-byte wait; 0x00 at 0x41 is unknown; and a bad
    // data offset is reported at its header field, 0x34.
    const bad_vgm_case cases[] = {
        {"no signature", std::string(64, 'x'), "bad.vgm: offset 0x0: not a VGM file"},
        {"short header", std::string("Vgm ") + std::string(20, '\0'), "bad.vgm: offset 0x18: header cut short"},
        {"write cut short", vgm_image(0x150, 0, {0x5A, 0x20}), "bad.vgm: offset 0x40: YM3812 write cut short"},
        {"wait cut short", vgm_image(0x150, 0, {0x62, 0x61, 0x01}), "bad.vgm: offset 0x41: wait cut short"},
        {"no end", vgm_image(0x150, 0, {0x5A, 0x20, 0x01}), "bad.vgm: offset 0x43: data ends without the end command"},
        {"unknown command", vgm_image(0x150, 0, {0x62, 0x00, 0x66}), "bad.vgm: offset 0x41: unknown command 0x0"},
        {"offset outside", vgm_image(0x150, 0x1000, {0x66}), "bad.vgm: offset 0x34: data offset"},
        {"block too long", vgm_image(0x150, 0, {0x67, 0x66, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x66}),
         "bad.vgm: offset 0x40: data block of 65535 bytes runs past the end"},
        {"block marker", vgm_image(0x150, 0, {0x67, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66}),
         "bad.vgm: offset 0x40: data block without its 0x66 marker"},
        {"other chip cut short", vgm_image(0x150, 0, {0xC0, 0x00}), "bad.vgm: offset 0x40: command 0xC0 cut short"},
    };
    for (const bad_vgm_case& c : cases) {
        SCOPED_TRACE(c.what);
        chip_script script;
        std::string error;
        EXPECT_FALSE(read_vgm("bad.vgm", c.image, script, error));
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
}

TEST(vgm, endless_waits_are_refused)
{
    // 0xFFFF-sample waits past two hours of sound.
    std::vector<uint8_t> commands;
    // 5,000 × 65,535 = 327,675,000 samples at 44,100 Hz is about 7,430 seconds, past the 7,200 of
    // two hours.
    for (int i = 0; i < 5000; ++i)
        commands.insert(commands.end(), {0x61, 0xFF, 0xFF});
    commands.push_back(0x66);
    chip_script script;
    std::string error;
    EXPECT_FALSE(read_vgm("long.vgm", vgm_image(0x150, 0, commands), script, error));
    EXPECT_NE(error.find("longer than two hours"), std::string::npos) << error;
}

}  // namespace
