// The bank operations on real files, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/files.h"
#include "testing/files_testing.h"
#include "tests/bank/bank_test_support.h"

using namespace bank_test;

namespace {
// Names of the index in order, with their timbre numbers, read from the file itself.
struct listed_name {
    std::string name;
    uint16_t data_index;
    bool operator==(const listed_name&) const = default;
};

// Reads the index straight from the file bytes: the used count at 8, the index offset at 12, and
// for each entry its timbre word at +0 and its name from +3 up to the first zero.
std::vector<listed_name> index_of(const bytes& file)
{
    std::vector<listed_name> names;
    const uint16_t used = word_at(file, 8);
    const uint32_t name_offset = long_at(file, 12);
    for (uint16_t k = 0; k < used; ++k) {
        const size_t at = name_offset + 12u * k;
        names.push_back({std::string(reinterpret_cast<const char*>(&file[at + 3])), word_at(file, at)});
    }
    return names;
}

// A fatal assertion inside a helper returns only from the helper, so the test goes on after a
// failed store. The failure is still recorded.
void store(open_bank& bank, const char* name, uint8_t seed)
{
    ASSERT_EQ(bank_write_timbre(name, make_record(seed), bank), bank_ok) << name;
}
}

TEST(BankCreate, NewBankIsTheHeaderAlone)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("NEW.BNK", bank), bank_ok);
    // Closing returns 0 and marks the bank as closed with handle -1.
    ASSERT_EQ(bank_close(bank), 0);
    EXPECT_EQ(bank.handle, -1);
    // A new bank holds no entries. Both offsets, at 12 and 16, point to 28, the end of the header,
    // so the index and the timbres are both empty.
    const bytes expected = {1, 0, 'V', 'E', 'L', 'T', 'O', '-', 0, 0, 0, 0, 28, 0,
                            0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read_file("NEW.BNK"), expected);

    ASSERT_EQ(bank_open("NEW.BNK", 0, bank), bank_ok);
    EXPECT_EQ(bank.header.used_count, 0);
    EXPECT_EQ(bank.header.entry_count, 0);
    char name[9];
    // Position 0 is already past the zero used names.
    EXPECT_EQ(bank_get_name(0, name, bank), bank_err_not_found);
    bank_close(bank);
}

TEST(BankCreate, ExistingFileIsRefusedAndLeftAlone)
{
    temp_folder folder;
    const bytes before = {'k', 'e', 'e', 'p'};
    write_file("OLD.BNK", before);
    open_bank bank;
    // Creating a bank over an existing file is refused, not done by truncating it.
    EXPECT_EQ(bank_create("OLD.BNK", bank), bank_err_create);
    EXPECT_EQ(read_file("OLD.BNK"), before);
}

TEST(BankCreate, FailedHeaderWriteRemovesTheFile)
{
    temp_folder folder;
    open_bank bank;
    // The first file change is made to fail here; the test name says that change is the header
    // write. Setting 0 again right after keeps the failure from reaching the checks below.
    file_fail_change_at(1);
    EXPECT_EQ(bank_create("NEW.BNK", bank), bank_err_io);
    file_fail_change_at(0);
    // Deleting the half-made file must not replace the error left by the failed write.
    EXPECT_EQ(file_last_error(), file_error_other);  // the write's error, not the deletion's
    EXPECT_FALSE(std::filesystem::exists("NEW.BNK"));
}

TEST(BankOpen, OtherSignatureIsRefusedAndClosed)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    bank_close(bank);
    bytes file = read_file("B.BNK");
    // Byte 7 is the last signature byte, '-', changed to '_'.
    file[7] = '_';
    write_file("B.BNK", file);
    EXPECT_EQ(bank_open("B.BNK", 1, bank), bank_err_signature);
    EXPECT_EQ(bank.handle, -1);
    // A file that is not there gives the open error, not the signature error.
    EXPECT_EQ(bank_open("NONE.BNK", 0, bank), bank_err_open);
}

TEST(BankWrite, FirstNameGrowsTheNewBankTo32Entries)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    store(bank, "PIANO", 3);
    bank_close(bank);

    const bytes file = read_file("B.BNK");
    // 28 + 32 * 12 + 32 * 30 = 1372: the header, 32 name entries and 32 timbres.
    ASSERT_EQ(file.size(), 1372u);
    EXPECT_EQ(word_at(file, 8), 1);
    EXPECT_EQ(word_at(file, 10), 32);
    EXPECT_EQ(long_at(file, 12), 28u);
    // Timbres start after the whole index: 28 + 384 = 412.
    EXPECT_EQ(long_at(file, 16), 412u);
    const bytes first_entry = {0, 0, 1, 'P', 'I', 'A', 'N', 'O', 0, 0, 0, 0};
    EXPECT_EQ(bytes(file.begin() + 28, file.begin() + 40), first_entry);
    // Each free entry already carries its own number as timbre number, with the in-use byte and
    // the name zeroed. Entry k therefore holds timbre k until a name takes it.
    for (uint16_t k = 1; k < 32; ++k) {
        const size_t at = 28 + 12u * k;
        EXPECT_EQ(word_at(file, at), k);
        for (size_t i = 2; i < 12; ++i)
            EXPECT_EQ(file[at + i], 0) << "entry " << k;
    }
    uint8_t timbre[30];
    bank_timbre_entry entry;
    bank_timbre_from_record(make_record(3), entry);
    bank_pack_timbre_entry(entry, timbre);
    // The first timbre is stored as bank_pack_timbre_entry packs it, 30 bytes at 412. Everything
    // after it is zero.
    EXPECT_EQ(bytes(file.begin() + 412, file.begin() + 442), bytes(timbre, timbre + 30));
    for (size_t i = 442; i < file.size(); ++i)
        ASSERT_EQ(file[i], 0) << i;
}

TEST(BankWrite, The33rdNameGrowsTo64EntriesAndMovesEveryTimbre)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    char name[9];
    // N00 to N31 fill all 32 entries without a growth; the size check below confirms it.
    for (uint8_t i = 0; i < 32; ++i) {
        snprintf(name, sizeof name, "N%02u", i);
        store(bank, name, i);
    }
    EXPECT_EQ(read_file("B.BNK").size(), 1372u);
    store(bank, "ZZZ", 77);
    uint16_t timbre_number = 0;
    // ZZZ sorts after every N name and gets timbre 32, the first one added by the growth.
    EXPECT_EQ(bank_find_name("ZZZ", &timbre_number, bank), 1);
    EXPECT_EQ(timbre_number, 32);
    for (uint8_t i = 0; i < 32; ++i) {
        // Lowercase names find the uppercase ones, because lookups fold letters. Every timbre read
        // back proves the data moved with the index.
        snprintf(name, sizeof name, "n%02u", i);
        instrument_record got{};
        ASSERT_EQ(bank_read_timbre(name, got, bank), bank_ok);
        EXPECT_TRUE(same_record(got, make_record(i))) << name;
    }
    bank_close(bank);

    const bytes file = read_file("B.BNK");
    // 28 + 64 * (12 + 30) = 2716. The timbres now start at 28 + 64 * 12 = 796, because the larger
    // index took over where they used to start.
    EXPECT_EQ(file.size(), 2716u);
    EXPECT_EQ(word_at(file, 8), 33);
    EXPECT_EQ(word_at(file, 10), 64);
    EXPECT_EQ(long_at(file, 16), 796u);
    // Free entries added by the growth number themselves.
    for (uint16_t k = 33; k < 64; ++k)
        EXPECT_EQ(word_at(file, 28 + 12u * k), k);
    // The 31 unused timbre entries of the first growth moved up as zeros, the new ones are zeros too.
    for (size_t i = 796 + 33 * 30; i < file.size(); ++i)
        ASSERT_EQ(file[i], 0) << i;
}

TEST(BankWrite, NamesTakeTheirSortedPlaceAndTimbreNumbersInArrivalOrder)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    store(bank, "PIANO", 1);
    store(bank, "BASS", 2);
    store(bank, "ORGAN", 3);
    bank_close(bank);
    // Timbre numbers follow arrival: PIANO 0, BASS 1, ORGAN 2. The index itself is in name order.
    const std::vector<listed_name> expected = {{"BASS", 1}, {"ORGAN", 2}, {"PIANO", 0}};
    EXPECT_EQ(index_of(read_file("B.BNK")), expected);
}

TEST(BankWrite, NameOrderPutsUnderscoreAndPrefixesFirst)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    for (const char* name : {"PIANO2", "AB", "PIANO", "A_B", "1ST"})
        store(bank, name, 1);
    bank_close(bank);
    std::vector<std::string> names;
    for (const auto& entry : index_of(read_file("B.BNK")))
        names.push_back(entry.name);
    // Digits sort before letters, '_' sorts before the folded 'B', and a prefix sorts before any
    // longer name.
    EXPECT_EQ(names, (std::vector<std::string>{"1ST", "A_B", "AB", "PIANO", "PIANO2"}));
}

TEST(BankWrite, OtherLetterCaseReplacesTheTimbreAndKeepsTheStoredName)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    store(bank, "ORGAN", 1);
    store(bank, "BASS", 2);
    // The file is read while the bank is still open, so earlier writes must already be in the
    // file. Bytes 28 to 412 are the whole 32-entry index.
    const bytes index_before = [] {
        const bytes file = read_file("B.BNK");
        return bytes(file.begin() + 28, file.begin() + 412);
    }();
    // The same name in other letters counts as a match: the timbre is replaced and no name is
    // added.
    store(bank, "Organ", 9);
    EXPECT_EQ(bank.header.used_count, 2);
    instrument_record got{};
    ASSERT_EQ(bank_read_timbre("organ", got, bank), bank_ok);
    EXPECT_TRUE(same_record(got, make_record(9)));
    bank_close(bank);
    const bytes file = read_file("B.BNK");
    // The index is byte for byte unchanged, so the stored name keeps its original letters.
    EXPECT_EQ(bytes(file.begin() + 28, file.begin() + 412), index_before);
}

TEST(BankWrite, EightCharacterNameFillsTheField)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    store(bank, "ABCDEFGH", 1);
    // Nine characters do not fit the field, and an empty name is refused too. Neither takes an
    // entry: the used count below stays 1.
    EXPECT_EQ(bank_write_timbre("ABCDEFGHI", make_record(1), bank), bank_err_io);
    EXPECT_EQ(bank_write_timbre("", make_record(1), bank), bank_err_io);
    bank_close(bank);
    const bytes file = read_file("B.BNK");
    // All eight characters fill the field up to its last byte, the terminator.
    const bytes entry = {0, 0, 1, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0};
    EXPECT_EQ(bytes(file.begin() + 28, file.begin() + 40), entry);
    EXPECT_EQ(word_at(file, 8), 1);
}

TEST(BankWrite, ValuesLeaveTheBankSignExtended)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    instrument_record record = make_record(0);
    record.values[0] = 0x00C8;
    record.values[1] = 0x0105;
    ASSERT_EQ(bank_write_timbre("X", record, bank), bank_ok);
    instrument_record got{};
    ASSERT_EQ(bank_read_timbre("X", got, bank), bank_ok);
    // 0xC8 has bit 7 set and comes back as 0xFFC8. The high byte of 0x0105 is dropped, leaving
    // 0x0005.
    EXPECT_EQ(got.values[0], 0xFFC8);
    EXPECT_EQ(got.values[1], 0x0005);
    bank_close(bank);
}

TEST(BankDelete, FreedEntryIsMarkedAndItsTimbreReused)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    store(bank, "PIANO", 1);
    store(bank, "BASS", 2);
    store(bank, "ORGAN", 3);
    ASSERT_EQ(bank_delete_timbre("bass", bank), bank_ok);
    EXPECT_EQ(bank.header.used_count, 2);
    bytes file = read_file("B.BNK");
    // BASS's entry is gone. ORGAN and PIANO keep their timbre numbers and move down one place.
    EXPECT_EQ(index_of(file), (std::vector<listed_name>{{"ORGAN", 2}, {"PIANO", 0}}));
    // The freed entry is now the first free one, at position 2. It keeps BASS's timbre number 1,
    // has a zero in-use byte, and has '-' over the first letter of the old name; the rest of the
    // name stays.
    const bytes freed = {1, 0, 0, '-', 'A', 'S', 'S', 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes(file.begin() + 28 + 24, file.begin() + 28 + 36), freed);
    char name[9];
    // Position 2 is past the two names left.
    EXPECT_EQ(bank_get_name(2, name, bank), bank_err_not_found);

    store(bank, "CELLO", 4);
    uint16_t timbre_number = 0;
    EXPECT_EQ(bank_find_name("CELLO", &timbre_number, bank), 1);
    // The new name reuses the freed timbre 1 rather than taking timbre 3.
    EXPECT_EQ(timbre_number, 1);
    bank_close(bank);
}

TEST(BankDelete, AbsentNameWritesNothing)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    store(bank, "PIANO", 1);
    const bytes before = read_file("B.BNK");
    file_reset_counts();
    EXPECT_EQ(bank_delete_timbre("ORGAN", bank), bank_err_not_found);
    EXPECT_EQ(file_counts().writes, 0u);
    bank_close(bank);
    EXPECT_EQ(read_file("B.BNK"), before);
}

TEST(BankRead, LookupsOnAnEmptyOrSparseBank)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    uint16_t timbre_number = 99;
    file_reset_counts();
    // On an empty bank the lookup reads nothing and leaves the timbre number as it was.
    EXPECT_EQ(bank_find_name("PIANO", &timbre_number, bank), 0);
    EXPECT_EQ(file_counts().reads, 0u);
    EXPECT_EQ(timbre_number, 99);
    instrument_record untouched = make_record(42);
    EXPECT_EQ(bank_read_timbre("PIANO", untouched, bank), bank_err_not_found);
    EXPECT_TRUE(same_record(untouched, make_record(42)));

    store(bank, "PIANO", 1);
    char name[9];
    EXPECT_EQ(bank_get_name(0, name, bank), bank_ok);
    EXPECT_STREQ(name, "PIANO");
    // All of these lie past the single used name: 31 still inside the 32 entries, 32 and 65535
    // past them.
    for (uint16_t position : {1, 31, 32, 65535})
        EXPECT_EQ(bank_get_name(position, name, bank), bank_err_not_found) << position;
    bank_close(bank);
}

TEST(BankWrite, FullBankAtTheEntryLimitRefusesANewName)
{
    temp_folder folder;
    // A bank at 65504 entries, all in use: the header and a file of the right length.
    bytes header(28, 0);
    header[0] = 1;
    memcpy(&header[2], "VELTO-", 6);
    // 0xFFE0 = 65504 for both the used and the entry count. Another growth of 32 would need 65536
    // entries, one more than a 16-bit count holds.
    header[8] = header[10] = 0xE0;
    header[9] = header[11] = 0xFF;
    header[12] = 28;
    // 28 + 12 * 65504 = 786076. The timbres add 30 * 65504 bytes, which brings the file to 2751196
    // bytes.
    const uint32_t data_offset = 28 + 12u * 65504;
    for (int i = 0; i < 4; ++i)
        header[16 + i] = static_cast<uint8_t>(data_offset >> (8 * i));
    write_file("FULL.BNK", header);
    // resize_file pads with zeros, so every entry before the last is all zeros.
    std::filesystem::resize_file("FULL.BNK", data_offset + 30u * 65504);
    // Entry 65503, the last one, holds a name that sorts before "ZZZ".
    {
        // The stream is closed at the end of this block, before the bank opens the file.
        std::fstream file("FULL.BNK", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(28 + 12 * 65503);
        const char entry[12] = {0, 0, 1, 'A'};
        file.write(entry, 12);
    }
    open_bank bank;
    ASSERT_EQ(bank_open("FULL.BNK", 1, bank), bank_ok);
    file_reset_counts();
    // The new name can only be refused. It must happen before anything is written or the file
    // length is changed.
    EXPECT_EQ(bank_write_timbre("ZZZ", make_record(1), bank), bank_err_io);
    EXPECT_EQ(file_counts().writes, 0u);
    EXPECT_EQ(file_counts().set_lengths, 0u);
    EXPECT_EQ(bank.header.used_count, 65504);
    bank_close(bank);
}

TEST(BankGrow, FailedLengthChangesNothing)
{
    temp_folder folder;
    open_bank bank;
    ASSERT_EQ(bank_create("B.BNK", bank), bank_ok);
    // The test name says the failing change here is the file length change of the first growth.
    // The counts and the 28-byte size must stay as they were.
    file_fail_change_at(1);
    EXPECT_EQ(bank_write_timbre("PIANO", make_record(1), bank), bank_err_io);
    file_fail_change_at(0);
    EXPECT_EQ(bank.header.used_count, 0);
    EXPECT_EQ(bank.header.entry_count, 0);
    bank_close(bank);
    EXPECT_EQ(read_file("B.BNK").size(), 28u);
}
