// Damaged or hostile bank files: refused at open, or failing with a result
// code when the damaged part is used, never reading or writing past the bank.
#include <gtest/gtest.h>

#include <functional>

#include "testing/files_testing.h"
#include "tests/bank/bank_test_support.h"

using namespace bank_test;

namespace {
// Writes a 16-bit value little-endian, low byte first: put_word(f, 8, 33) stores 0x21 at offset 8
// and 0x00 at 9. Using at() means a damage step aimed past the end of the file throws instead of
// writing out of bounds.
void put_word(bytes& file, size_t at, uint16_t value)
{
    file.at(at) = static_cast<uint8_t>(value);
    file.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

// Two words, low word first, give the 32-bit little-endian layout of the header's offsets: 411
// becomes 9B 01 00 00.
void put_long(bytes& file, size_t at, uint32_t value)
{
    put_word(file, at, static_cast<uint16_t>(value));
    put_word(file, at + 2, static_cast<uint16_t>(value >> 16));
}

// PIANO, BASS, ORGAN: index BASS (1), ORGAN (2), PIANO (0), 32 entries, 1372 bytes.
bytes sound_bank()
{
    // The folder is the current directory, so B.BNK is created inside it. The return statement
    // reads the file before the folder is removed at the end of the function.
    temp_folder folder;
    open_bank bank;
    bank_create("B.BNK", bank);
    bank_write_timbre("PIANO", make_record(1), bank);
    bank_write_timbre("BASS", make_record(2), bank);
    bank_write_timbre("ORGAN", make_record(3), bank);
    bank_close(bank);
    return read_file("B.BNK");
}

// Offset of name entry k in a bank whose index starts right after the 28-byte header: entry_at(3)
// is 28 + 36 = 64.
constexpr size_t entry_at(uint16_t k)
{
    return 28 + 12u * k;
}
}

// One kind of header damage: a label for the failure message and a change made in place on a copy
// of a good bank.
struct header_case {
    const char* what;
    std::function<void(bytes&)> damage;
};

TEST(BankDamage, HeaderThatDoesNotFitTheFileIsRefused)
{
    // Each row breaks one agreement between the header and the file. A bank of 32 entries has 12 *
    // 32 = 384 bytes of index, so the timbres start at 28 + 384 = 412, not 411. The file is 1372
    // bytes, so 1371 ends one byte short. An index at 16 overlaps the 28-byte header, but index
    // and timbres are kept next to each other so only the overlap is wrong. 0xFFFFFF00 + 384 wraps
    // to 0x80 in 32 bits, so a sum checked in 32-bit arithmetic would look small.
    const header_case cases[] = {
        {"shorter than a header", [](bytes& f) { f.resize(27); }},
        {"empty file", [](bytes& f) { f.clear(); }},
        {"more names than entries", [](bytes& f) { put_word(f, 8, 33); }},
        {"timbres not right after the index", [](bytes& f) { put_long(f, 16, 411); }},
        {"file ends inside the timbres", [](bytes& f) { f.resize(1371); }},
        {"index over the header", [](bytes& f) { put_long(f, 12, 16); put_long(f, 16, 16 + 384); }},
        {"offsets that wrap", [](bytes& f) { put_long(f, 12, 0xFFFFFF00u); put_long(f, 16, 0xFFFFFF00u + 384); }},
        {"count far past the end", [](bytes& f) { put_word(f, 10, 0xFFFF); put_long(f, 16, 28 + 12u * 0xFFFF); }},
    };
    // The good bank is built once. Each row damages its own copy, so the damage of one row never
    // carries into the next.
    const bytes good = sound_bank();
    temp_folder folder;
    for (const auto& row : cases) {
        bytes file = good;
        row.damage(file);
        // The same name is reused and truncated on each pass, so only this row's bytes are on
        // disk.
        write_file("D.BNK", file);
        open_bank bank;
        // Every kind of structural damage is expected to report the signature error, not only a
        // wrong signature.
        EXPECT_EQ(bank_open("D.BNK", 1, bank), bank_err_signature) << row.what;
        // A refused open must leave no file open behind it.
        EXPECT_EQ(bank.handle, -1) << row.what;
    }
    // One byte past the last timbre still opens. The file only has to reach the end of the
    // timbres, not stop exactly there.
    bytes longer = good;
    longer.push_back(0x77);
    write_file("L.BNK", longer);
    open_bank bank;
    EXPECT_EQ(bank_open("L.BNK", 0, bank), bank_ok) << "trailing bytes are harmless";
    bank_close(bank);
}

// The expected result of three operations on one damaged bank. A damaged entry may break some of
// them and leave the others working.
struct entry_case {
    const char* what;
    std::function<void(bytes&)> damage;
    int16_t read_bass;       // bank_read_timbre("BASS")
    int16_t name_at_1;       // bank_get_name(1)
    int16_t write_new;       // bank_write_timbre("CELLO")
};

TEST(BankDamage, DamagedEntriesFailWhenUsed)
{
    // The index holds BASS, ORGAN, PIANO at entries 0 to 2, and entry 3 is the first free one. An
    // entry is laid out as a timbre word at +0, an in-use byte at +2 and nine name bytes at +3.
    // Timbre 500 lies far past 32 entries. Nine 'X' bytes fill ORGAN's whole name field, so it has
    // no terminating zero. Marking entry 3 in use, or giving it timbre 32 (the first number not
    // below 32), only hurts adding a new name.
    const entry_case cases[] = {
        {"timbre number past the entries", [](bytes& f) { put_word(f, entry_at(0), 500); },
         bank_err_io, bank_ok, bank_ok},
        {"name without terminator", [](bytes& f) { memset(&f[entry_at(1) + 3], 'X', 9); },
         bank_err_io, bank_err_io, bank_err_io},
        {"first free entry marked in use", [](bytes& f) { f[entry_at(3) + 2] = 1; },
         bank_ok, bank_ok, bank_err_io},
        {"first free entry's timbre number past the entries", [](bytes& f) { put_word(f, entry_at(3), 32); },
         bank_ok, bank_ok, bank_err_io},
    };
    const bytes good = sound_bank();
    temp_folder folder;
    for (const auto& row : cases) {
        bytes file = good;
        row.damage(file);
        write_file("D.BNK", file);
        open_bank bank;
        // Damage inside an entry passes the header checks, so the open must succeed. The failure
        // has to come later, when the entry is used.
        ASSERT_EQ(bank_open("D.BNK", 1, bank), bank_ok) << row.what;
        instrument_record record{};
        EXPECT_EQ(bank_read_timbre("BASS", record, bank), row.read_bass) << row.what;
        // Eight name characters plus the terminator.
        char name[9];
        EXPECT_EQ(bank_get_name(1, name, bank), row.name_at_1) << row.what;
        EXPECT_EQ(bank_write_timbre("CELLO", make_record(9), bank), row.write_new) << row.what;
        bank_close(bank);
        // 1372 + 42 * 32 = 2716 is the size after one growth to 64 entries (12 bytes of index and
        // 30 of timbre each). A failing write may grow the bank at most once.
        EXPECT_LE(read_file("D.BNK").size(), 1372u + 42 * 32) << row.what;
    }
}

TEST(BankDamage, IndexOutOfOrderStaysWithinTheFile)
{
    bytes file = sound_bank();
    // PIANO, ORGAN, BASS: the binary search misses names but must not go astray.
    bytes first(file.begin() + entry_at(0), file.begin() + entry_at(1));
    // Entry 0 was saved in first beforehand, because this copy overwrites it with entry 2. The
    // next line puts the saved entry at position 2, which swaps the two.
    std::copy(file.begin() + entry_at(2), file.begin() + entry_at(3), file.begin() + entry_at(0));
    std::copy(first.begin(), first.end(), file.begin() + entry_at(2));
    temp_folder folder;
    write_file("D.BNK", file);
    open_bank bank;
    ASSERT_EQ(bank_open("D.BNK", 1, bank), bank_ok);
    // Each name is fetched by position and then looked up by name. With the index out of order a
    // lookup may miss, but it may only report found or not found.
    for (uint16_t k = 0; k < 3; ++k) {
        char name[9];
        ASSERT_EQ(bank_get_name(k, name, bank), bank_ok);
        instrument_record record{};
        const int16_t read = bank_read_timbre(name, record, bank);
        EXPECT_TRUE(read == bank_ok || read == bank_err_not_found) << name;
    }
    // A new name still goes into the first free entry, entry 3.
    EXPECT_EQ(bank_write_timbre("ZZZ", make_record(4), bank), bank_ok);
    EXPECT_EQ(bank.header.used_count, 4);
    bank_close(bank);
    // Four names fit in the 32 entries already there, so the file keeps its 1372 bytes.
    EXPECT_EQ(read_file("D.BNK").size(), 1372u);
}
