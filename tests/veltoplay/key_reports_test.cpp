// The key reports of terminals that tell key releases, read byte by byte.
#include <curses.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veltoplay/key_reports.h"

namespace {

// Feeds the bytes one at a time to a single reader and keeps each report it completes. A sequence
// spread over several bytes gives one report, on the byte that ends it. The cast passes bytes of
// 0x80 and above to feed as 128 to 255.
std::vector<key_report> read_all(const std::string& bytes)
{
    key_report_reader reader;
    std::vector<key_report> reports;
    for (char byte : bytes) {
        // A fresh report for each byte; it is kept only when feed returns true.
        key_report report;
        if (reader.feed(static_cast<uint8_t>(byte), report))
            reports.push_back(report);
    }
    return reports;
}

// One input and the fields its single report must carry. In the table, reported is false only for
// the plain byte 'q'; every escape sequence row expects true.
struct report_case {
    const char* bytes;
    key_report_kind kind;
    int key;
    unsigned modifiers;
    key_motion motion;
    bool reported;
};

TEST(key_reports, each_form_of_report_reads_as_its_key_and_motion)
{
    // As the rows show, the number after the first semicolon is one more than the modifier bits: 1
    // means none, 2 Shift, 5 Ctrl. The number after the colon picks the motion: absent means
    // press, 2 repeat, 3 release.
    const report_case cases[] = {
        {"\x1b[122u", key_report_kind::key, 'z', 0, key_motion::press, true},
        {"\x1b[122;1:2u", key_report_kind::key, 'z', 0, key_motion::repeat, true},
        {"\x1b[122;1:3u", key_report_kind::key, 'z', 0, key_motion::release, true},
        {"\x1b[99;5u", key_report_kind::key, 'c', key_ctrl, key_motion::press, true},
        {"\x1b[98;2:3u", key_report_kind::key, 'b', key_shift, key_motion::release, true},
        {"\x1b[27u", key_report_kind::key, 27, 0, key_motion::press, true},
        {"\x1b[A", key_report_kind::key, KEY_UP, 0, key_motion::press, true},
        {"\x1b[1;1:3D", key_report_kind::key, KEY_LEFT, 0, key_motion::release, true},
        {"\x1b[6~", key_report_kind::key, KEY_NPAGE, 0, key_motion::press, true},
        {"\x1b[21;1:2~", key_report_kind::key, KEY_F(10), 0, key_motion::repeat, true},
        {"\x1b[?15u", key_report_kind::enhancement_known, 0, 0, key_motion::press, true},
        {"\x1b[?62;22c", key_report_kind::attributes, 0, 0, key_motion::press, true},
        {"q", key_report_kind::key, 'q', 0, key_motion::press, false},
    };
    for (const report_case& c : cases) {
        // Shows the failing row's bytes, escaped, next to any failed expectation.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        const std::vector<key_report> reports = read_all(c.bytes);
        // ASSERT returns from the whole test on a wrong count, so reports[0] below is never read
        // from an empty vector.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].kind, c.kind);
        // The enhancement answer and the attributes report carry no key fields worth checking, so
        // only their kind is compared.
        if (c.kind != key_report_kind::key)
            continue;
        EXPECT_EQ(reports[0].key, c.key);
        EXPECT_EQ(reports[0].modifiers, c.modifiers);
        EXPECT_EQ(reports[0].motion, c.motion);
        EXPECT_EQ(reports[0].reported, c.reported);
    }
}

TEST(key_reports, sequences_it_does_not_know_are_dropped_whole)
{
    // A mouse report, an unknown tilde key, a number too long for any key, and
    // a stray byte inside a sequence: none leaks out as keys; what follows reads.
    const std::vector<key_report> reports =
        read_all("\x1b[<0;10;5M\x1b[99~\x1b[99999999999u\x1b[1\x01\x1b[113u");
    // Of all the sequences, only the final "\x1b[113u" (code 113) should come out as a key.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].key, 'q');
}

}  // namespace
