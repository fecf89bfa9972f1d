// DRO, IMF and VGZ readers on hand-made files of every variant, the writers
// that turn any capture into any other, and the file names and offsets given
// for damaged, cut or hostile files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/capture_formats.h"
#include "chip/opl2.h"

namespace {

// Builds a byte string from integers, each cut to a char. Zero bytes are kept, which a string
// literal would end on.
std::string bytes(std::initializer_list<int> list)
{
    std::string out;
    for (int b : list)
        out.push_back(static_cast<char>(b));
    return out;
}

// Chip samples after `units` of a clock of `rate` units per second, as the readers place them.
uint64_t chip_at(uint64_t units, uint64_t rate)
{
    // Integer division rounds down: units * clock / (72 * rate).
    return units * opl2_clock_hz / (72 * rate);
}

struct timed_write {
    uint64_t at;  // chip samples from the start
    uint8_t reg, value;
    bool operator==(const timed_write&) const = default;
};

// Turns the per-command waits into absolute sample times. Writes at the same time keep their
// order. A trailing wait changes no entry.
std::vector<timed_write> writes_of(const chip_script& script)
{
    std::vector<timed_write> out;
    uint64_t now = 0;
    for (const chip_command& command : script.commands) {
        now += command.wait_samples;
        if (command.write)
            out.push_back({now, command.reg, command.value});
    }
    return out;
}

// Google Test uses this to print a mismatch, showing the register and value in hex.
void PrintTo(const timed_write& w, std::ostream* os)
{
    *os << "{" << w.at << ", " << std::hex << int(w.reg) << " <- " << int(w.value) << std::dec << "}";
}

// The three writes of the format sheet's examples: A0<-98, B0<-31 (key on),
// a wait, B0<-11 (key off).
struct good_case {
    const char* what;
    std::string file;
    uint32_t imf_rate;  // 0: not an IMF file
    std::vector<timed_write> expected;
    uint64_t length;    // chip samples
};

TEST(capture_readers, every_variant_of_the_sheets_examples)
{
    const std::string dro_v01_header = bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0, 0, 1, 0, 0x64, 0x02, 0, 0});
    // The five pairs are A0<-98, B0<-31, a short delay 0x63 + 1 = 100 ms, B0<-11 and a long delay
    // (1 + 1) * 256 = 512 ms. They span 612 ms, which is the expected length.
    const std::string dro_v2 =
        bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0, 5, 0, 0, 0, 0x64, 0x02, 0, 0, 0, 0, 0, 4, 5, 4,
               0xA0, 0xB0, 0x20, 0x40, 0x00, 0x98, 0x01, 0x31, 0x04, 0x63, 0x01, 0x11, 0x05, 0x01});
    const good_case cases[] = {
        {"DRO v0.1, hardware as 32 bits: data at 0x18",
         dro_v01_header + bytes({0x0E, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x01, 0x20, 0xA0, 0x98, 0xB0, 0x31, 0x00, 0x63,
                                 0xB0, 0x11, 0x01, 0xFF, 0x01}),
         0,
         {{0, 0x01, 0x20}, {0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(100, 1000), 0xB0, 0x11}},
         chip_at(612, 1000)},
        {"DRO v0.1, early file: data at 0x15",
         dro_v01_header + bytes({0x08, 0, 0, 0, 0, 0xA0, 0x98, 0xB0, 0x31, 0x00, 0x63, 0xB0, 0x11}),
         0,
         {{0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(100, 1000), 0xB0, 0x11}},
         chip_at(100, 1000)},
        {"DRO v0.1, bank 1 set to its OPL2-compatible state, then bank 0 again",
         dro_v01_header + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x05, 0x00, 0x04, 0x04, 0x00, 0x02, 0xC0, 0x3F}),
         0,
         {{0, 0xC0, 0x0F}},
         0},
        {"DRO v2.0", dro_v2, 0, {{0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(100, 1000), 0xB0, 0x11}},
         chip_at(612, 1000)},
        {"DRO v2.0 with a pair count of 0 (cut short): the pairs run to the end",
         [&] {
             std::string f = dro_v2;
             // Byte 0x0C is the pair count. With 0 there, the pair appended after the five is
             // still read, at 612 ms.
             f[0x0C] = 0;
             return f + bytes({0x00, 0x99});
         }(),
         0,
         {{0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(100, 1000), 0xB0, 0x11}, {chip_at(612, 1000), 0xA0, 0x99}},
         chip_at(612, 1000)},
        {"DRO v2.0 longest delays: (S, FF) is 256 ms, (L, FF) 65,536 ms",
         bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x11, 1,
                0xBD, 0x10, 0xFF, 0x11, 0xFF, 0x00, 0x20}),
         0,
         {{chip_at(256 + 65536, 1000), 0xBD, 0x20}},
         chip_at(256 + 65536, 1000)},
        {"IMF type 1, L = 12: three units, the last one too",
         bytes({0x0C, 0x00, 0xA0, 0x98, 0x00, 0x00, 0xB0, 0x31, 0x46, 0x00, 0xB0, 0x11, 0x00, 0x00, 'j', 'u', 'n', 'k'}),
         700,
         {{0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(70, 700), 0xB0, 0x11}},
         chip_at(70, 700)},
        {"IMF type 1 at 560 Hz, L = 14: the two bytes past the last unit are junk",
         bytes({0x0E, 0x00, 0xA0, 0x98, 0x00, 0x00, 0xB0, 0x31, 0x46, 0x00, 0xB0, 0x11, 0x00, 0x00, 0x01, 0x02}),
         560,
         {{0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(70, 560), 0xB0, 0x11}},
         chip_at(70, 560)},
        {"IMF type 0 from offset 0: the leading 00 00 00 00 is a unit, not skipped",
         bytes({0x00, 0x00, 0x00, 0x00, 0xA0, 0x98, 0x00, 0x00, 0xB0, 0x31, 0x46, 0x00, 0xB0, 0x11, 0x00, 0x00}),
         560,
         {{0, 0xA0, 0x98}, {0, 0xB0, 0x31}, {chip_at(70, 560), 0xB0, 0x11}},
         chip_at(70, 560)},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.what);
        chip_script script;
        std::string error;
        // The tick rate of an IMF file is given by the caller; it is not in the file.
        const bool ok = c.imf_rate ? read_imf("a.imf", c.file, c.imf_rate, script, error)
                                   : read_dro("a.dro", c.file, script, error);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(writes_of(script), c.expected);
        EXPECT_EQ(script.total_samples, c.length);
        EXPECT_TRUE(script.warning.empty());
    }
}

TEST(capture_readers, a_dro_code_outside_the_codemap_is_skipped_with_a_warning)
{
    // The codemap holds only BD, with 0x7A and 0x7B as the delay codes. The pairs with code 5 have
    // no codemap entry, so one write out of three is left.
    const std::string file = bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0x7A, 0x7B, 1, 0xBD, 0x05, 0x11, 0x00, 0x20, 0x05, 0x22});
    chip_script script;
    std::string error;
    ASSERT_TRUE(read_dro("odd.dro", file, script, error)) << error;
    EXPECT_EQ(writes_of(script), (std::vector<timed_write>{{0, 0xBD, 0x20}}));
    // 0x1B is the first pair: the 26-byte header plus one codemap byte.
    EXPECT_EQ(script.warning, "odd.dro: offset 0x1B: 2 pairs with a code outside the codemap skipped");
}

std::string gzip(const std::string& data)
{
    z_stream stream{};
    // A window size of 15 + 16 makes zlib write a gzip wrapper, not a zlib one.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound plus some spare room lets one Z_FINISH call finish the whole stream.
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A 1.51 VGM of the sheet's example: 01<-20, A0<-98, B0<-31, one second, B0<-11, 1/60 s.
std::string example_vgm()
{
    std::string image(0x80, '\0');
    image.replace(0, 4, "Vgm ");
    image[0x08] = 0x51;
    image[0x09] = 0x01;
    // The data offset at 0x34 counts from 0x34 itself, so 0x4C puts the commands at 0x80.
    image[0x34] = 0x4C;
    // 5A writes a register, 61 44 AC waits 0xAC44 = 44100 samples (one second), 62 waits 1/60 s,
    // and 66 ends the data.
    image += bytes({0x5A, 0x01, 0x20, 0x5A, 0xA0, 0x98, 0x5A, 0xB0, 0x31, 0x61, 0x44, 0xAC, 0x5A, 0xB0, 0x11, 0x62,
                    0x66});
    return image;
}

TEST(capture_readers, vgz_is_known_by_its_content_not_its_name)
{
    const std::string vgm = example_vgm();
    chip_script plain;
    std::string error;
    ASSERT_TRUE(read_vgm("a.vgm", vgm, plain, error)) << error;
    const struct {
        const char* name;
        std::string data;
    } files[] = {{"song.vgz", gzip(vgm)}, {"song.vgm", gzip(vgm)}, {"song.vgz", vgm}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        chip_script script;
        ASSERT_TRUE(read_capture(f.name, f.data, {}, script, error)) << error;
        EXPECT_EQ(writes_of(script), writes_of(plain));
        EXPECT_EQ(script.total_samples, plain.total_samples);
    }
}

TEST(capture_readers, ymf262_writes_play_while_they_keep_to_the_ym3812)
{
    auto vgm_with = [](std::initializer_list<int> commands) {
        // Keeps the 0x80-byte header and replaces all the commands.
        std::string image = example_vgm().substr(0, 0x80);
        return image + bytes(commands);
    };
    chip_script script;
    std::string error;
    // OPL3 output enables in C0 are masked; 0x104 and 0x105 set to 0 are dropped.
    ASSERT_TRUE(read_vgm("a.vgm", vgm_with({0x5E, 0xC0, 0x3F, 0x5F, 0x05, 0x00, 0x5F, 0x04, 0x00, 0x5E, 0xB0, 0x20,
                                            0x66}),
                         script, error))
        << error;
    // 5E writes the first register set and 5F the second. The second-set writes of 0 to 0x105 and
    // 0x104 leave no trace.
    EXPECT_EQ(writes_of(script), (std::vector<timed_write>{{0, 0xC0, 0x0F}, {0, 0xB0, 0x20}}));
    const struct {
        std::string file;
        const char* expected;
    } refused[] = {
        {vgm_with({0x5E, 0xB0, 0x20, 0x5F, 0x05, 0x01, 0x66}),
         "a.vgm: offset 0x83: the YMF262 stream turns on OPL3 mode (0x105 bit 0)"},
        {vgm_with({0x5F, 0xB0, 0x20, 0x66}), "a.vgm: offset 0x80: the YMF262 stream writes register 0x1B0"},
        {vgm_with({0x5E, 0xB0}), "a.vgm: offset 0x80: YMF262 write cut short"},
    };
    for (const auto& r : refused) {
        // The same script is reused; only the result and the start of the message are checked.
        EXPECT_FALSE(read_vgm("a.vgm", r.file, script, error));
        EXPECT_EQ(error.rfind(r.expected, 0), 0u) << error;
    }
}

struct bad_case {
    const char* name;  // the extension picks the reader where the content cannot
    std::string data;
    const char* expected;  // the whole message, or its start
};

TEST(capture_readers, damaged_cut_and_hostile_files_are_named_with_the_offset)
{
    const std::string v2_head = bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 2, 0, 0, 0});
    const std::string v01_head = bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0, 0, 1, 0});
    // A v2.0 file: pair count, data format, compression, short and long delay
    // codes, the codemap, then the pairs.
    auto v2 = [&](int pairs, int format, int compression, std::initializer_list<int> codemap,
                  std::initializer_list<int> data) {
        // Pair count at 0x0C, data format at 0x15, compression at 0x16, the two delay codes, and
        // the codemap size at 0x19, followed by the codemap from 0x1A.
        return v2_head + bytes({pairs, 0, 0, 0, 0, 0, 0, 0, 0, format, compression, 0x7A, 0x7B,
                                static_cast<int>(codemap.size())}) +
               bytes(codemap) + bytes(data);
    };
    const std::string vgz = gzip(example_vgm());
    const bad_case cases[] = {
        {"a.dro", bytes({'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L', 0}),
         "a.dro: offset 0x9: header cut short before the version"},
        {"a.dro", v2_head.substr(0, 8) + bytes({1, 0, 0, 0}), "a.dro: offset 0x8: version 1.0 is not known"},
        {"a.dro", v2_head + bytes({0, 0, 0, 0}), "a.dro: offset 0x10: header cut short: a v2.0 header has 26 bytes"},
        {"a.dro", v2(1, 1, 0, {0xB0}, {0x00, 0x20}), "a.dro: offset 0x15: data format 1 is not known"},
        {"a.dro", v2(1, 0, 1, {0xB0}, {0x00, 0x20}), "a.dro: offset 0x16: compression 1 is not known"},
        {"a.dro", v2_head + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7A, 0x7B, 200}),
         "a.dro: offset 0x19: codemap of 200 entries"},
        {"a.dro", v2_head + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7A, 0x7B, 4, 0xA0, 0xB0}),
         "a.dro: offset 0x1C: codemap cut short"},
        {"a.dro", v2(3, 0, 0, {0xB0}, {0x00, 0x20, 0x00, 0x31}), "a.dro: offset 0xC: 3 pairs declared, the file holds 2"},
        {"a.dro", v2(2, 0, 0, {0xA0, 0xB0}, {0x00, 0x98, 0x81, 0x20}),
         "a.dro: offset 0x1E: the capture writes register 0x1B0 of a second register set"},
        {"a.dro", v2(1, 0, 0, {0x05}, {0x80, 0x01}), "a.dro: offset 0x1B: the capture turns on OPL3 mode (0x105 bit 0)"},
        {"a.dro", v2(1, 0, 0, {0x04}, {0x80, 0x3F}),
         "a.dro: offset 0x1B: the capture pairs channels into 4-operator voices (0x104)"},
        {"a.dro", v01_head + bytes({0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0x20}),
         "a.dro: offset 0x10: data length 64 runs past the end of the file (2 bytes of data)"},
        {"a.dro", v01_head + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xB0, 0x20, 0x01, 0x10}),
         "a.dro: offset 0x1A: delay cut short"},
        {"a.dro", v01_head + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x01}),
         "a.dro: offset 0x18: escaped write cut short"},
        {"a.dro", v01_head + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0xB8, 0x20}),
         "a.dro: offset 0x19: the capture writes register 0x1B8"},
        {"a.dro",
         [&] {
             // Long delays, each 65,536 ms, until past two hours.
             std::string f = v2(0, 0, 0, {0xB0}, {});
             // Each long delay adds 65536 ms. The 110th one reaches 7208960 ms, past the 7200000
             // of two hours, and sits at 0x1A + 1 + 109 * 2 = 0xF5.
             for (int i = 0; i < 120; ++i)
                 f += bytes({0x7B, 0xFF});
             return f;
         }(),
         "a.dro: offset 0xF5: the capture runs longer than two hours"},
        {"a.imf", bytes({0x10}), "a.imf: offset 0x1: too short for an IMF file (1 bytes)"},
        {"a.imf", bytes({0x10, 0x00, 0xA0, 0x98, 0x00, 0x00}),
         "a.imf: offset 0x0: type-1 length 16 runs past the end of the file (4 bytes follow)"},
        {"a.imf", bytes({0x00, 0x00, 0x00, 0x00, 0xA0, 0x98}),
         "a.imf: offset 0x4: last unit cut short (type 0: 4-byte units to the end)"},
        {"a.imf",
         [] {
             // The offset and wording vary with the reader's limits, so only the start of the
             // message is pinned.
             std::string f = bytes({0, 0, 0, 0});
             for (int i = 0; i < 2000; ++i)
                 f += bytes({0xBD, 0x00, 0xFF, 0xFF});
             return f;
         }(),
         "a.imf: offset 0x"},
        {"a.vgz", vgz.substr(0, vgz.size() / 2), "a.vgz: offset 0x"},
        {"a.vgz", [&] { std::string f = vgz; f[12] ^= 0x55; f[13] ^= 0x55; return f; }(),
         "a.vgz: offset 0x"},
        {"a.vgz", gzip(example_vgm().substr(0, 0x85)), "a.vgz (inflated): offset 0x83: YM3812 write cut short"},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.expected);
        chip_script script;
        std::string error;
        EXPECT_FALSE(read_capture(c.name, c.data, {}, script, error));
        // rfind(..., 0) == 0 checks that the message starts with the expected text.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
}

TEST(capture_readers, vgz_messages_say_what_is_wrong)
{
    // A small file that inflates past the limit (here 1 MiB) is refused before it is all in memory.
    const std::string vgz = gzip(example_vgm());
    // Three MiB of zeros compress to a few kilobytes, three times the 1 MiB limit given below.
    const std::string bomb = gzip(std::string(3u << 20, '\0'));
    const struct {
        std::string data;
        const char* says;
    } cases[] = {{vgz.substr(0, vgz.size() / 2), "compressed data cut short"},
                 {bomb, "inflates to more than 1 MiB; refused as hostile"}};
    for (const auto& c : cases) {
        std::string out, error;
        EXPECT_FALSE(inflate_gzip("x.vgz", c.data, out, error, 1u << 20));
        // On failure no partial output may be left.
        EXPECT_TRUE(out.empty());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// A register log that covers what the writers must carry: writes at time 0,
// waits from one sample to past what one DRO delay or IMF unit holds (133 s), a timer
// write DRO does not hold, and a tail after the last write.
const char* const source_log =
    "w 01 20\nw 20 21\nw 40 10\nw 60 F2\nw 80 74\nw A0 98\nw B0 31\n"
    "s 1\nw C0 0E\ns 100\nw E0 01\ns 4971\nw B0 11\ns 6600000\nw A0 44\nw B0 32\n"
    "s 17\nw 02 40\ns 49716\nw B0 12\ns 12345\n";

struct writer_case {
    capture_kind kind;
    const char* name;
    uint64_t tolerance;  // chip samples: half the format's time step, and the reader's rounding
};

TEST(capture_writers, every_format_plays_the_same_register_stream)
{
    chip_script source;
    std::string error;
    // The log is read once; every writer starts from the same script.
    ASSERT_TRUE(read_register_log("src.log", source_log, source, error)) << error;
    const writer_case cases[] = {
        {capture_kind::register_log, "out.log", 0},
        {capture_kind::vgm, "out.vgm", 2},
        {capture_kind::dro, "out.dro", 26},
        {capture_kind::imf, "out.imf", 46},
    };
    for (const writer_case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t dropped = 0;
        std::string image;
        switch (c.kind) {
        case capture_kind::register_log: image = register_log_image(source); break;
        case capture_kind::vgm: image = vgm_image(source); break;
        case capture_kind::dro: image = dro_image(source, dropped); break;
        // IMF gets a tick rate of 560 Hz for its writes.
        default: image = imf_image(source, 560); break;
        }
        chip_script copy;
        ASSERT_TRUE(read_capture(c.name, image, {}, copy, error)) << error;
        std::vector<timed_write> expected = writes_of(source);
        if (c.kind == capture_kind::dro) {
            // DOSBox's register map has no timer presets.
            EXPECT_EQ(dropped, 1u);
            // One write to register 0x02 is expected to be dropped, so it is removed from the
            // expected list too.
            std::erase_if(expected, [](const timed_write& w) { return w.reg == 0x02; });
        }
        const std::vector<timed_write> got = writes_of(copy);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].reg, expected[i].reg);
            EXPECT_EQ(got[i].value, expected[i].value);
            // The tolerance is added on both sides rather than subtracted, so unsigned times near
            // zero cannot wrap.
            EXPECT_LE(got[i].at, expected[i].at + c.tolerance);
            EXPECT_GE(got[i].at + c.tolerance, expected[i].at);
        }
        EXPECT_LE(copy.total_samples, source.total_samples + c.tolerance);
        EXPECT_GE(copy.total_samples + c.tolerance, source.total_samples);
    }
}

TEST(capture_writers, output_kind_follows_the_extension)
{
    const struct {
        const char* path;
        capture_kind kind;
    } cases[] = {{"a.wav", capture_kind::wav}, {"dir.x/A.VGM", capture_kind::vgm}, {"b.Log", capture_kind::register_log},
                 {"c.dro", capture_kind::dro}, {"d.IMF", capture_kind::imf},        {"e.vgz", capture_kind::none},
                 {"dir.vgm/f", capture_kind::none}};
    for (const auto& c : cases)
        EXPECT_EQ(capture_kind_of(c.path), c.kind) << c.path;
}

struct written_files : ::testing::Test {
    std::filesystem::path dir;
    void SetUp() override
    {
        // The folder name joins the process id and the test name, so separate runs and separate
        // tests never share a folder.
        dir = std::filesystem::temp_directory_path() /
              ("capture_files_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    size_t files_in_dir() const
    {
        // Counts every entry in the folder, so a leftover temporary file shows up.
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }
};

TEST_F(written_files, a_file_is_replaced_whole_and_the_input_never)
{
    const std::string path = (dir / "out.log").string();
    std::ofstream(path) << "old contents that are longer than the new\n";
    std::string error;
    // The old text was longer, so reading "new" back with one file left shows the file was
    // replaced whole, with no leftover tail.
    ASSERT_TRUE(write_file_replacing(path, "new\n", "", error)) << error;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "new");
    EXPECT_EQ(files_in_dir(), 1u);

    // The same file under another name is still the input.
    const std::string alias = (dir / "." / "out.log").string();
    // "." only changes the spelling. The path is still the input file, and it is refused.
    EXPECT_FALSE(write_file_replacing(alias, "x", path, error));
    EXPECT_EQ(error, alias + ": is the input file; not written over");
    // The refused write left the four bytes "new\n" as they were.
    EXPECT_EQ(std::filesystem::file_size(path), 4u);

    // A folder that does not exist: nothing is left anywhere.
    EXPECT_FALSE(write_file_replacing((dir / "none" / "a.vgm").string(), "x", path, error));
    EXPECT_EQ(error.rfind((dir / "none" / "a.vgm").string() + ": cannot create the file", 0), 0u) << error;
    EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(written_files, a_write_that_fails_leaves_nothing_behind)
{
    // Renaming a file over a folder fails at the last step: the temporary file
    // that was written whole must not stay behind.
    const std::string target = (dir / "sub").string();
    std::filesystem::create_directories(target);
    std::string error;
    // The target is a folder, so the last step, renaming the written file over it, fails.
    EXPECT_FALSE(write_file_replacing(target, "bytes", "", error));
    EXPECT_EQ(error.rfind(target + ": cannot put the file in place", 0), 0u) << error;
    EXPECT_EQ(files_in_dir(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

}  // namespace
