// Converting a large bank of ours to WOPL and back with toneconv: time and
// peak memory of each direction, each in a child process of its own so its
// peak is its own, and a check that the bank comes back byte for byte.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "toneconv/toneconv.h"

namespace {
// Names added in name order, values inside their chip fields (what every format holds).
bool make_bank(const char* path, int count)
{
    open_bank bank;
    if (bank_create(path, bank) != bank_ok)
        return false;
    for (int i = 0; i < count; ++i) {
        char name[bank_name_field_size];
        std::snprintf(name, sizeof name, "I%05d", i % 100000);
        instrument_record record{};
        for (int v = 0; v < 26; ++v)
            record.values[v] = static_cast<uint16_t>((i + v) % 2);
        record.values[13 + 2] = record.values[2];    // the carrier's feedback and connection
        record.values[13 + 12] = record.values[12];  // copies, as every other format rebuilds them
        record.values[26] = static_cast<uint16_t>(i % 4);
        if (bank_write_timbre(name, record, bank) != bank_ok)
            return false;
    }
    return bank_close(bank) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int convert(const char* in, const char* out, const char* label)
{
    const char* arguments[] = {in, out};
    std::ostringstream messages;
    const auto start = std::chrono::steady_clock::now();
    const int status = toneconv_run(2, arguments, messages);
    const double seconds = seconds_since(start);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-12s %.3f s, %ju bytes written, peak memory %ld KiB, status %d\n", label, seconds,
                static_cast<uintmax_t>(std::filesystem::file_size(out)), usage.ru_maxrss, status);
    const std::string said = messages.str();
    if (!said.empty())
        std::printf("%zu message lines, the first: %s", static_cast<size_t>(std::count(said.begin(), said.end(), '\n')),
                    said.substr(0, said.find('\n') + 1).c_str());
    std::fflush(stdout);
    return status;
}

bool in_child(const char* in, const char* out, const char* label)
{
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
        _exit(convert(in, out, label));
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<char> contents(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    char pattern[] = "/tmp/velto-toneconv-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    std::filesystem::current_path(folder);
    bool ok = make_bank("BENCH.BNK", count);
    std::printf("%d instruments, bank %ju bytes\n", count, static_cast<uintmax_t>(std::filesystem::file_size("BENCH.BNK")));
    ok = ok && in_child("BENCH.BNK", "BENCH.WOPL", "BNK -> WOPL");
    ok = ok && in_child("BENCH.WOPL", "BACK.BNK", "WOPL -> BNK");
    const bool same = ok && contents("BENCH.BNK") == contents("BACK.BNK");
    std::printf("bank back byte for byte: %s\n", same ? "yes" : "no");
    std::filesystem::current_path("/");
    std::filesystem::remove_all(folder);
    return same ? 0 : 1;
}
