// toneconv with a capture of music as its input: the instruments the capture
// plays, grabbed into a bank (or any other format), listed with the drums
// flagged; damaged captures refused with nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "formats/bank_timbre.h"
#include "tests/bank/bank_test_support.h"
#include "toneconv/toneconv.h"

namespace {
using bank_test::bytes;
using bank_test::temp_folder;
using bank_test::write_file;

// Pairs toneconv_run's return status with all the text it wrote to its message stream, so a test
// can check both the exit code and the listing.
struct run_result {
    int status;
    std::string messages;
};

run_result toneconv(const std::vector<std::string>& arguments)
{
    // argv holds only the given arguments, with no program name before them and no null pointer
    // after them. The pointers stay valid because `arguments` outlives the call.
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    std::ostringstream messages;
    const int status = toneconv_run(static_cast<int>(pointers.size()), pointers.data(), messages);
    return {status, messages.str()};
}

bytes text(const std::string& s)
{
    // Copies the characters byte for byte, so zero bytes survive when the string was built with an
    // explicit length, as in the damaged-capture cases.
    return bytes(s.begin(), s.end());
}

// Two sounds on channels 0 and 1, the first keyed again more quietly.
const char* const two_sounds =
    "w 20 21\nw 40 8F\nw 60 F2\nw 80 74\nw 23 01\nw 43 00\nw 63 D2\nw 83 53\nw C0 06\n"
    "w 21 02\nw 41 10\nw 61 F5\nw 81 13\nw 24 02\nw 44 05\nw 64 F6\nw 84 14\nw C1 01\n"
    "w A0 98\nw B0 31\ns 500\nw B0 11\nw B1 2A\ns 500\nw 43 12\nw B0 31\ns 100\n";

TEST(ToneconvGrab, EverySoundOfACaptureBecomesAnInstrumentOfTheBank)
{
    temp_folder folder;
    write_file(folder.path("song.log"), text(two_sounds));
    const run_result result = toneconv({folder.path("song.log"), folder.path("GRAB.BNK")});
    ASSERT_EQ(result.status, 0) << result.messages;
    // Channel 0 is keyed on twice (B0 31, then B0 31 again after B0 11 clears the key bit), which
    // gives the count of 2 key-ons.
    EXPECT_NE(result.messages.find("GRAB001  melodic, first keyed on channel 0 at 0.000 s, 2 key-ons"),
              std::string::npos)
        << result.messages;
    EXPECT_NE(result.messages.find("GRAB002  melodic, first keyed on channel 1"), std::string::npos);

    open_bank bank;
    ASSERT_EQ(bank_open(folder.path("GRAB.BNK").c_str(), 0, bank), bank_ok);
    EXPECT_EQ(bank.header.used_count, 2);
    const struct {
        const char* name;
        fm_voice voice;
    } expected[] = {
        {"GRAB001", {{0x21, 0x8F, 0xF2, 0x74, 0}, {0x01, 0x00, 0xD2, 0x53, 0}, 0x06}},
        {"GRAB002", {{0x02, 0x10, 0xF5, 0x13, 0}, {0x02, 0x05, 0xF6, 0x14, 0}, 0x01}},
    };
    // Each expected voice is turned into an entry, and entry bytes 2 to 29 are compared with the
    // record's 28 values, masked to their low byte. GRAB001's carrier level is expected as 0x00,
    // its value at the first key-on, although `w 43 12` changes it before the second key-on.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        instrument_record record;
        ASSERT_EQ(bank_read_timbre(e.name, record, bank), bank_ok);
        uint8_t entry[30];
        timbre_entry_from_voice(e.voice, entry);
        for (int i = 0; i < 28; ++i)
            EXPECT_EQ(record.values[i] & 0xFF, entry[2 + i]) << "value " << i + 1;
    }
    bank_close(bank);
}

TEST(ToneconvGrab, DrumsAreListedAsPercussiveAndTheirKindNamedWhereTheTargetLosesIt)
{
    temp_folder folder;
    write_file(folder.path("drums.log"),
               text("w 34 05\nw 54 06\nw C7 0A\nw 32 07\nw 52 08\nw BD 2C\ns 100\nw BD 20\nw BD 28\n"));
    const run_result result = toneconv({folder.path("drums.log"), folder.path("D.BNK")});
    // Status 1 is expected even though D.BNK is still written, together with a message naming the
    // snare drum's rhythm-mode kind.
    EXPECT_EQ(result.status, 1) << result.messages;
    EXPECT_NE(result.messages.find("GRAB001  percussive: snare drum (rhythm mode), first struck at 0.000 s, 2 times"),
              std::string::npos)
        << result.messages;
    EXPECT_NE(result.messages.find("GRAB002  percussive: tom-tom (rhythm mode)"), std::string::npos);
    EXPECT_NE(result.messages.find("rhythm-mode drum (snare drum)"), std::string::npos) << result.messages;
    EXPECT_TRUE(std::filesystem::exists(folder.path("D.BNK")));
}

TEST(ToneconvGrab, DamagedOrEmptyCapturesAreRefusedWithNothingWritten)
{
    const struct {
        const char* file;
        bytes data;
        const char* says;
    } cases[] = {
        {"cut.dro", text(std::string("DBRAWOPL\x02\x00\x00\x00\x09\x00", 14)), "cut.dro: offset 0xE: header cut short"},
        {"cut.imf", text(std::string("\x00\x00\x00\x00\x20", 5)), "cut.imf: offset 0x4: last unit cut short"},
        {"cut.vgz", text(std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10)), "cut.vgz: offset 0x"},
        {"bad.log", text("w 20\n"), "bad.log:1: 'w' needs a register and a value"},
        {"quiet.log", text("w 20 01\ns 100\n"), "quiet.log: no key-on in the capture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case gets a fresh folder, so the count below checks that this run alone left
        // nothing but its input.
        temp_folder folder;
        write_file(folder.path(c.file), c.data);
        const run_result result = toneconv({folder.path(c.file), folder.path("OUT.BNK")});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.messages.find(c.says), std::string::npos) << result.messages;
        EXPECT_FALSE(std::filesystem::exists(folder.path("OUT.BNK")));
        // Exactly one name means no partial or temporary output file remains.
        EXPECT_EQ(folder.names().size(), 1u);
    }
}

}  // namespace
