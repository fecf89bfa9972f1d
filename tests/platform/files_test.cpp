// The host's file services: exclusive creation, zero-filled growth, and the
// directory search with its DOS-like matching.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "testing/files_testing.h"
#include "tests/bank/bank_test_support.h"

using namespace bank_test;

// The flag starts at 9, neither answer, so each expectation below proves the call wrote it. An
// existing name fails with exists set to 1 and file_error_exists, and the file keeps its three
// bytes; a missing directory also fails but sets exists to 0, which lets a caller tell "name
// taken" apart from other failures.
TEST(HostFiles, ExclusiveCreateTellsExistsApartAndLeavesTheFile)
{
    temp_folder folder;
    write_file("HERE.INS", {1, 2, 3});
    uint8_t exists = 9;
    EXPECT_EQ(file_create_new_write("HERE.INS", &exists), -1);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(file_last_error(), file_error_exists);
    // file_create_new takes a null flag pointer and still refuses the existing name.
    EXPECT_EQ(file_create_new("HERE.INS", nullptr), -1);
    EXPECT_EQ(read_file("HERE.INS"), (bytes{1, 2, 3}));

    EXPECT_EQ(file_create_new_write("no-such-dir/X.INS", &exists), -1);
    EXPECT_EQ(exists, 0);

    const int16_t handle = file_create_new_write("NEW.INS", &exists);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(file_close(handle), 0);
}

TEST(HostFiles, CreateOrEmptyEmptiesButDoesNotFollowALink)
{
    temp_folder folder;
    write_file("OLD.INS", {1, 2, 3});
    // Emptying an existing regular file succeeds and leaves it at zero bytes.
    int16_t handle = file_create_or_empty("OLD.INS");
    ASSERT_GE(handle, 0);
    file_close(handle);
    EXPECT_TRUE(read_file("OLD.INS").empty());

    write_file("TARGET", {7});
    // A link named like the file must be refused with -1, and the file it points at keeps its
    // byte.
    std::filesystem::create_symlink("TARGET", "LINK.INS");
    EXPECT_EQ(file_create_or_empty("LINK.INS"), -1);
    EXPECT_EQ(read_file("TARGET"), bytes{7});
}

TEST(HostFiles, SetLengthFillsWithZerosAndCuts)
{
    temp_folder folder;
    const int16_t handle = file_create_new("F", nullptr);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(file_write(handle, "abc", 3), 3);
    // Growing from 3 bytes to 70000, past 65535, must fill every new byte with zero, checked byte
    // by byte below.
    ASSERT_EQ(file_set_length(handle, 70000), 0);
    uint32_t length = 0;
    ASSERT_EQ(file_length(handle, &length), 0);
    EXPECT_EQ(length, 70000u);
    file_close(handle);
    const bytes file = read_file("F");
    ASSERT_EQ(file.size(), 70000u);
    EXPECT_EQ(file[2], 'c');
    for (size_t i = 3; i < file.size(); ++i)
        ASSERT_EQ(file[i], 0) << i;

    const int16_t again = file_open_read_write("F");
    // Cutting to 2 keeps "ab": a seek to 1 reads 'b', and the next read returns 0 because it is at
    // the end.
    ASSERT_EQ(file_set_length(again, 2), 0);
    ASSERT_EQ(file_seek(again, 1), 0);
    char byte = 0;
    EXPECT_EQ(file_read(again, &byte, 1), 1);
    EXPECT_EQ(byte, 'b');
    EXPECT_EQ(file_read(again, &byte, 1), 0);
    file_close(again);
}

TEST(HostFiles, InjectedFaultsFailOnceWhereAsked)
{
    temp_folder folder;
    const int16_t handle = file_create_new("F", nullptr);
    // The counts are reset first, so "at 2" means the second change from here: the first write is
    // whole, the second fails partway. The set_length after it still succeeds, and the counts show
    // writes and set_lengths are counted apart.
    file_reset_counts();
    file_fail_change_at(2);
    EXPECT_EQ(file_write(handle, "abcd", 4), 4);
    EXPECT_EQ(file_write(handle, "abcd", 4), 2);  // half of it reached the disk
    EXPECT_EQ(file_set_length(handle, 100), 0);
    EXPECT_EQ(file_counts().writes, 2u);
    EXPECT_EQ(file_counts().set_lengths, 1u);
    // Each injected fault fires once; the open-read fault names one file and is cleared by passing
    // nullptr, after which the same open succeeds.
    file_fail_change_at(1);
    EXPECT_EQ(file_set_length(handle, 200), -1);
    file_fail_close_at(1);
    EXPECT_EQ(file_close(handle), -1);
    file_fail_open_read_of("F");
    EXPECT_EQ(file_open_read("F"), -1);
    file_fail_open_read_of(nullptr);
    const int16_t reopened = file_open_read("F");
    EXPECT_GE(reopened, 0);
    file_close(reopened);
}

TEST(HostFiles, ReplaceSwapsTheFileIn)
{
    temp_folder folder;
    write_file("NEW", {1});
    write_file("OLD", {2});
    // OLD gets owner read and write only, so the check below shows the swapped-in file keeps OLD's
    // permissions and NEW's name is gone.
    std::filesystem::permissions("OLD", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(file_replace("NEW", "OLD"), 0);
    EXPECT_EQ(read_file("OLD"), bytes{1});
    EXPECT_EQ(std::filesystem::status("OLD").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(std::filesystem::exists("NEW"));
}

TEST(HostFiles, MoveToAFreeNameNeverWritesOverAFile)
{
    temp_folder folder;
    write_file("WORK", {1});
    write_file("TAKEN", {2});
    // A name is free when nothing is there, even inside a directory that does not exist; a taken
    // name gives -1 with file_error_exists.
    EXPECT_EQ(file_name_free("FREE"), 0);
    EXPECT_EQ(file_name_free("nodir/FREE"), 0);
    EXPECT_EQ(file_name_free("TAKEN"), -1);
    EXPECT_EQ(file_last_error(), file_error_exists);

    // Moving onto a taken name fails and neither file changes; only a free name receives the move.
    EXPECT_EQ(file_move_to_free_name("WORK", "TAKEN"), -1);
    EXPECT_EQ(file_last_error(), file_error_exists);
    EXPECT_EQ(read_file("TAKEN"), bytes{2});
    EXPECT_EQ(read_file("WORK"), bytes{1});

    EXPECT_EQ(file_move_to_free_name("WORK", "FREE"), 0);
    EXPECT_EQ(read_file("FREE"), bytes{1});
    EXPECT_FALSE(std::filesystem::exists("WORK"));
}

TEST(HostFiles, SiblingIsBesideThePathAndHidden)
{
    temp_folder folder;
    std::filesystem::create_directory("sub");
    char sibling[100];
    const int16_t handle = file_create_sibling("sub/B.BNK", sibling, sizeof sibling);
    ASSERT_GE(handle, 0);
    file_close(handle);
    const std::string path = sibling;
    EXPECT_EQ(path.rfind("sub/.", 0), 0u) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    char name[find_name_capacity];
    EXPECT_EQ(find_first("sub/*", name), -1);

    char tiny[8];
    EXPECT_EQ(file_create_sibling("sub/B.BNK", tiny, sizeof tiny), -1);
}

struct search_case {
    const char* pattern;
    std::vector<std::string> found;
};

TEST(HostFiles, SearchMatchesLikeDosAndDeliversSortedPlainFiles)
{
    temp_folder folder;
    // The hidden file and the DIR.INS directory match "*.INS" but appear in no row: only plain,
    // non-hidden files are delivered. Rows are in byte order, so upper case sorts before lower
    // case and "SYN.INS" precedes "SYN1.INS" because '.' is below '1'.
    for (const char* name : {"piano.ins", "BASS.INS", "Organ.Ins", "SYN1.INS", "SYN22.INS", "notes.txt",
                             "SYN.INS", ".hidden.ins"})
        write_file(name, {0});
    std::filesystem::create_directory("DIR.INS");
    std::filesystem::create_directory("sub");
    write_file("sub/SYNX.INS", {0});
    write_file("sub/other.ins", {0});

    // Matching ignores case; '?' takes exactly one character, so "SYN?.INS" skips SYN.INS and
    // SYN22.INS. An empty pattern or a missing directory finds nothing, and '\\' or a "C:" prefix
    // reach the same files as '/'.
    const search_case cases[] = {
        {"*.INS", {"BASS.INS", "Organ.Ins", "SYN.INS", "SYN1.INS", "SYN22.INS", "piano.ins"}},
        {"*.ins", {"BASS.INS", "Organ.Ins", "SYN.INS", "SYN1.INS", "SYN22.INS", "piano.ins"}},
        {"SYN?.INS", {"SYN1.INS"}},
        {"syn*.ins", {"SYN.INS", "SYN1.INS", "SYN22.INS"}},
        {"*", {"BASS.INS", "Organ.Ins", "SYN.INS", "SYN1.INS", "SYN22.INS", "notes.txt", "piano.ins"}},
        {"PIANO.INS", {"piano.ins"}},
        {"*.BNK", {}},
        {"", {}},
        {"sub/SYN*.INS", {"SYNX.INS"}},
        {"sub\\*.ins", {"SYNX.INS", "other.ins"}},
        {"C:SYN?.INS", {"SYN1.INS"}},
        {"C:sub\\s*", {"SYNX.INS"}},
        {"missing/*", {}},
    };
    for (const auto& row : cases) {
        std::vector<std::string> found;
        char name[find_name_capacity];
        // find_first and find_next return 0 while they deliver a name, so the loop ends at the
        // first nonzero result.
        for (int16_t more = find_first(row.pattern, name); more == 0; more = find_next(name))
            found.emplace_back(name);
        EXPECT_EQ(found, row.found) << row.pattern;
    }
}

TEST(HostFiles, DosShapedPathsReachTheSameFiles)
{
    temp_folder folder;
    std::filesystem::create_directory("sub");
    write_file("sub/A.INS", {5});
    write_file("B.INS", {6});
    // Backslashes, a drive prefix and forward slashes all open the same file.
    for (const char* path : {"sub\\A.INS", "C:sub\\A.INS", "sub/A.INS"}) {
        const int16_t handle = file_open_read(path);
        ASSERT_GE(handle, 0) << path;
        uint8_t byte = 0;
        EXPECT_EQ(file_read(handle, &byte, 1), 1);
        EXPECT_EQ(byte, 5) << path;
        file_close(handle);
    }
    const int16_t handle = file_open_read("C:B.INS");
    EXPECT_GE(handle, 0);
    file_close(handle);
    EXPECT_EQ(file_is_path_separator('/'), 1);
    EXPECT_EQ(file_is_path_separator('\\'), 1);
    EXPECT_EQ(file_is_path_separator(':'), 0);
    EXPECT_EQ(file_is_path_separator('.'), 0);
    // Only a leading letter and ':' are a drive; any other ':' belongs to the name.
    write_file("12:00.bnk", {7});
    const int16_t colon = file_open_read("12:00.bnk");
    ASSERT_GE(colon, 0);
    file_close(colon);
    EXPECT_FALSE(std::filesystem::exists("00.bnk"));
    // The directory length runs through the last separator or drive: "C:" gives 2, "12:" gives 0
    // since 1 is not a letter, and "sub\\x:y/" gives 8 with its inner ':' kept as part of the
    // name.
    EXPECT_EQ(file_directory_length("C:B.INS"), 2);
    EXPECT_EQ(file_directory_length("12:00.bnk"), 0);
    EXPECT_EQ(file_directory_length("sub\\x:y/A.INS"), 8);
}
