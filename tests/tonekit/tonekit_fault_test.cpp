// A write or set-length call that fails part-way through a command: tonekit
// says so, ends with status 1, and the bank is exactly as it was before.
#include <gtest/gtest.h>

#include <cstdio>

#include "testing/files_testing.h"
#include "tests/tonekit/tonekit_test_support.h"

using namespace tonekit_test;

namespace {
struct stored {
    std::string name;
    uint8_t seed;
};

void make_bank(const char* path, const std::vector<stored>& timbres)
{
    open_bank bank;
    ASSERT_EQ(bank_create(path, bank), bank_ok);
    for (const auto& timbre : timbres)
        ASSERT_EQ(bank_write_timbre(timbre.name.c_str(), make_record(timbre.seed), bank), bank_ok);
    bank_close(bank);
}

// Every name the bank held, each with its timbre.
void expect_holds(const char* path, const std::vector<stored>& timbres, const std::string& context)
{
    open_bank bank;
    ASSERT_EQ(bank_open(path, 0, bank), bank_ok) << context;
    for (const auto& timbre : timbres) {
        instrument_record record{};
        EXPECT_EQ(bank_read_timbre(timbre.name.c_str(), record, bank), bank_ok) << context << " " << timbre.name;
        EXPECT_TRUE(same_record(record, make_record(timbre.seed))) << context << " " << timbre.name;
    }
    bank_close(bank);
}

uint64_t change_calls()
{
    const file_call_counts counts = file_counts();
    return counts.writes + counts.set_lengths;
}

// Runs the command with the n-th change failing, for n = 1, 2, ... until a run
// makes fewer changes than n; returns how many runs failed.
template <typename after_failure>
uint64_t fail_each_change(const std::vector<std::string>& arguments, const after_failure& check)
{
    for (uint64_t n = 1;; ++n) {
        file_reset_counts();
        file_fail_change_at(n);
        const run_result result = run_tool(arguments);
        file_fail_change_at(0);
        if (change_calls() < n) {
            EXPECT_EQ(result.status, 0) << "no fault at " << n;
            return n - 1;
        }
        check(n, result);
    }
}
}

class TonekitFaults : public ::testing::TestWithParam<int> {};

struct fault_case {
    const char* what;
    std::vector<stored> held;
    std::vector<stored> added;
};

const fault_case fault_cases[] = {
    // New names sort before every held one: each insertion shifts the whole index.
    {"shift", {{"M1", 1}, {"M2", 2}, {"M3", 3}, {"M4", 4}, {"M5", 5}}, {{"A1", 11}, {"A2", 12}, {"M3", 13}}},
    // The 33rd name makes the bank grow from 32 to 64 entries.
    {"grow", [] {
         std::vector<stored> held;
         for (uint8_t i = 0; i < 32; ++i) {
             char name[9];
             snprintf(name, sizeof name, "N%02u", static_cast<unsigned>(i));
             held.push_back({name, i});
         }
         return held;
     }(),
     {{"A", 99}}},
};

TEST_P(TonekitFaults, AppendKeepsTheBankAsItWas)
{
    const fault_case& row = fault_cases[GetParam()];
    temp_folder folder;
    make_bank("B.BNK", row.held);
    for (const auto& timbre : row.added)
        write_instrument(timbre.name + ".INS", timbre.seed);
    const bytes before = read_file("B.BNK");
    const std::vector<std::string> files_before = folder.names();

    const uint64_t failed_runs = fail_each_change({"/p", "/a", "B.BNK"}, [&](uint64_t n, const run_result& result) {
        const std::string context = std::string(row.what) + " fault " + std::to_string(n);
        EXPECT_EQ(result.status, 1) << context;
        EXPECT_NE(result.output.find("\nUnable to write bank 'B.BNK'; it is left as it was."), std::string::npos)
            << context;
        EXPECT_EQ(read_file("B.BNK"), before) << context;
        expect_holds("B.BNK", row.held, context);
        EXPECT_EQ(folder.names(), files_before) << context;
    });
    EXPECT_GT(failed_runs, 10u);
    // The last run went through: the bank holds the old names and the new ones.
    std::vector<stored> all = row.held;
    for (const auto& timbre : row.added) {
        std::erase_if(all, [&](const stored& held) { return bank_compare_names(held.name.c_str(), timbre.name.c_str()) == 0; });
        all.push_back(timbre);
    }
    expect_holds("B.BNK", all, row.what);
}

TEST_P(TonekitFaults, NewBankIsNotLeftHalfMade)
{
    const fault_case& row = fault_cases[GetParam()];
    temp_folder folder;
    for (const auto& timbre : row.held)
        write_instrument(timbre.name + ".INS", timbre.seed);
    const std::vector<std::string> files_before = folder.names();
    const uint64_t failed_runs = fail_each_change({"/p", "NEW.BNK"}, [&](uint64_t n, const run_result& result) {
        const std::string context = std::string(row.what) + " fault " + std::to_string(n);
        EXPECT_EQ(result.status, 1) << context;
        EXPECT_EQ(folder.names(), files_before) << context;
    });
    EXPECT_GT(failed_runs, 5u);
    expect_holds("NEW.BNK", row.held, row.what);
}

INSTANTIATE_TEST_SUITE_P(Commands, TonekitFaults, ::testing::Values(0, 1));
