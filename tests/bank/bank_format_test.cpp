// Byte layouts of the records, the name order, the round trip of timbre
// values through a bank, and reading instrument files.
#include <gtest/gtest.h>

#include "tests/bank/bank_test_support.h"

using namespace bank_test;

// Every field gets bytes that differ from each other, so a swapped byte or a misplaced field shows
// up in the comparison. The header is two lead bytes, six signature bytes, the used and entry
// counts at 8 and 10, the name and data offsets at 12 and 16, and reserved bytes up to offset 27.
TEST(BankRecords, HeaderPacksLittleEndianAtItsOffsets)
{
    bank_header header{};
    header.lead_bytes[0] = 1;
    memcpy(header.signature, bank_signature, 6);
    header.used_count = 0x0102;
    header.entry_count = 0x0304;
    header.name_offset = 0x05060708;
    header.data_offset = 0x090A0B0C;
    // The last reserved byte sits at offset 27, so its 0xEE proves the packed header is exactly 28
    // bytes and that reserved bytes are carried through.
    header.reserved[7] = 0xEE;
    uint8_t packed[bank_header_size];
    bank_pack_header(header, packed);
    const bytes expected = {1, 0, 'V', 'E', 'L', 'T', 'O', '-', 0x02, 0x01, 0x04, 0x03, 0x08, 0x07,
                            0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09, 0, 0, 0, 0, 0, 0, 0, 0xEE};
    EXPECT_EQ(bytes(packed, packed + sizeof packed), expected);

    // Unpacking the packed bytes must give every multi-byte field back.
    bank_header back{};
    bank_unpack_header(packed, back);
    EXPECT_EQ(back.used_count, 0x0102);
    EXPECT_EQ(back.entry_count, 0x0304);
    EXPECT_EQ(back.name_offset, 0x05060708u);
    EXPECT_EQ(back.data_offset, 0x090A0B0Cu);
    EXPECT_EQ(back.reserved[7], 0xEE);
}

TEST(BankRecords, NameEntryKeepsAllNineNameBytes)
{
    // The bytes 'x', 'y' after PIANO's terminator are not part of the name. Packing the entry
    // again must still reproduce them, so all nine name bytes are kept, not just the string.
    const uint8_t stored[bank_name_entry_size] = {0x34, 0x12, 1, 'P', 'I', 'A', 'N', 'O', 0, 'x', 'y', 0};
    bank_name_entry entry{};
    bank_unpack_name_entry(stored, entry);
    // The stored bytes 34 12 read little-endian as 0x1234.
    EXPECT_EQ(entry.data_index, 0x1234);
    EXPECT_EQ(entry.in_use, 1);
    EXPECT_STREQ(entry.name, "PIANO");
    uint8_t again[bank_name_entry_size];
    bank_pack_name_entry(entry, again);
    EXPECT_EQ(bytes(again, again + 12), bytes(stored, stored + 12));
}

TEST(BankRecords, InstrumentRecordIsPrefixThenWords)
{
    instrument_record record{};
    record.prefix[0] = 0x11;
    record.prefix[1] = 0x22;
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        record.values[i] = static_cast<uint16_t>(0x0100 * i + i);
    uint8_t packed[instrument_record_size];
    instrument_pack_record(record, packed);
    EXPECT_EQ(packed[0], 0x11);
    EXPECT_EQ(packed[1], 0x22);
    // Value 0 takes offsets 2 and 3 and value 1 takes offsets 4 and 5. Value 27 starts at 2 + 2 *
    // 27 = 56, and its two bytes end the 58-byte record.
    EXPECT_EQ(packed[2], 0x00);
    EXPECT_EQ(packed[4], 0x01);
    EXPECT_EQ(packed[5], 0x01);
    EXPECT_EQ(packed[56], 27);
    EXPECT_EQ(packed[57], 27);
}

// One stored byte per value: the low byte goes in, sign extension comes out.
struct round_trip_case {
    uint16_t stored;
    uint16_t read_back;
};
// Only the low byte survives, read back as signed. 0x00C8 has bit 7 set and comes back as 0xFFC8.
// In 0x0105 the high byte is dropped, leaving 0x0005.
constexpr round_trip_case round_trip_cases[] = {
    {0x0000, 0x0000}, {0x007F, 0x007F}, {0x0080, 0xFF80}, {0x00C8, 0xFFC8},
    {0x00FF, 0xFFFF}, {0x0105, 0x0005}, {0xFF80, 0xFF80}, {0x1234, 0x0034},
};

TEST(BankRecords, TimbreValuesKeepTheirLowByteSignExtended)
{
    for (const auto& row : round_trip_cases) {
        instrument_record record{};
        for (auto& value : record.values)
            value = row.stored;
        bank_timbre_entry entry{};
        // The record goes into the form a bank stores and comes straight back. No file is
        // involved.
        bank_timbre_from_record(record, entry);
        instrument_record back{};
        bank_record_from_timbre(entry, back);
        for (uint16_t value : back.values)
            EXPECT_EQ(value, row.read_back) << "stored " << row.stored;
    }
}

struct order_case {
    const char* left;
    const char* right;
    int expected;
};
constexpr order_case order_cases[] = {
    {"A_B", "AB", -1},        // '_' (0x5F) before 'b' (0x62) once letters are folded
    {"PIANO", "PIANO2", -1},  // a prefix comes first: the terminator takes part
    {"Bass", "BASS", 0},      {"bass", "BASS", 0},
    {"9LIVES", "APPLE", -1},  // digits before letters
    {"ZOO", "apple", 1},      {"[", "a", -1},  // '[' is not a letter: 0x5B against 0x61
    {"\x80", "z", 1},         // bytes compare unsigned
    {"", "A", -1},            {"ORGAN", "Organ", 0},
};

// Only the sign of the result is checked, so any magnitude is accepted. Each pair is also compared
// the other way round, which must give the opposite sign.
TEST(BankNames, OrderFoldsLettersOnlyAndComparesUnsigned)
{
    for (const auto& row : order_cases) {
        const int16_t order = bank_compare_names(row.left, row.right);
        // (order > 0) - (order < 0) maps any result to -1, 0 or 1.
        EXPECT_EQ((order > 0) - (order < 0), row.expected) << row.left << " vs " << row.right;
        const int16_t reverse = bank_compare_names(row.right, row.left);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -row.expected) << row.right << " vs " << row.left;
    }
}

TEST(InstrumentFile, ImageIsZerosAndTailWord)
{
    uint8_t image[instrument_file_size];
    // Filling with 0xCC first proves that every byte of the image is written, not just left as it
    // was.
    memset(image, 0xCC, sizeof image);
    instrument_prepare_image(image);
    for (int i = 0; i < 78; ++i)
        EXPECT_EQ(image[i], 0) << i;
    // Bytes 78 and 79 hold the tail word 1, little-endian.
    EXPECT_EQ(image[78], 1);
    EXPECT_EQ(image[79], 0);
}

TEST(InstrumentFile, ReadsFullShortAndLongFormsAndRefusesOthers)
{
    temp_folder folder;
    const instrument_record record = make_record(5);
    bytes full = instrument_file_of(record);

    // Everything past the 58-byte record is replaced and one byte is added. The read must still
    // succeed, so only the first 58 bytes count.
    bytes junk_tail = full;
    for (size_t i = 58; i < junk_tail.size(); ++i)
        junk_tail[i] = 0x5A;
    junk_tail.push_back(0x99);

    // 54 bytes are the prefix and 26 values (2 + 2 * 26). The last two values are missing and are
    // expected to read as zero.
    bytes short_form(full.begin(), full.begin() + 54);
    instrument_record short_expected = record;
    short_expected.values[26] = 0;
    short_expected.values[27] = 0;

    struct read_case {
        const char* name;
        bytes content;
        int16_t result;
        instrument_record expected;
    };
    // Any length from 58 up reads fully, and 54 is the one shorter form accepted. 40, 57 and 0
    // bytes are all refused as short.
    const read_case cases[] = {
        {"FULL.INS", full, instrument_ok, record},
        {"JUNK.INS", junk_tail, instrument_ok, record},
        {"EXACT.INS", bytes(full.begin(), full.begin() + 58), instrument_ok, record},
        {"SHORT.INS", short_form, instrument_ok, short_expected},
        {"CUT.INS", bytes(full.begin(), full.begin() + 40), instrument_err_short, {}},
        {"ALMOST.INS", bytes(full.begin(), full.begin() + 57), instrument_err_short, {}},
        {"EMPTY.INS", bytes(), instrument_err_short, {}},
    };
    for (const auto& row : cases) {
        write_file(row.name, row.content);
        instrument_record got{};
        EXPECT_EQ(instrument_read_file(row.name, got), row.result) << row.name;
        if (row.result == instrument_ok) {
            EXPECT_TRUE(same_record(got, row.expected)) << row.name;
        }
    }
    // A file that does not exist gives the open error, not the short-file error.
    instrument_record untouched{};
    EXPECT_EQ(instrument_read_file("MISSING.INS", untouched), instrument_err_open);
}
