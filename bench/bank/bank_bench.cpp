// Worst case for insertion: every instrument name arrives before all the names
// already stored, so each add moves the whole index up by one entry. Each size
// runs in a child process of its own so its peak memory is its own.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bank/bank.h"
#include "platform/posix/host_machine.h"
#include "testing/files_testing.h"
#include "tonekit/tonekit.h"

namespace {
// Swallows console output so tool messages do not mix with the report.
class silent_console final : public console_sink {
public:
    void write(const char*, size_t) override {}
};

std::string instrument_name(int i)
{
    char name[16];
    // Zero-padded to four digits, so 7 gives I0007.INS and names sort in number order.
    std::snprintf(name, sizeof name, "I%04d.INS", i);
    return name;
}

void make_instruments(int count)
{
    for (int i = 0; i < count; ++i) {
        uint8_t image[instrument_file_size] = {};
        // Only the even bytes of the record are set, each to a value below 0x80; the rest of the
        // image stays zero.
        for (int b = 0; b < instrument_record_size; b += 2)
            image[b] = static_cast<uint8_t>((i + b) & 0x7F);
        std::ofstream(instrument_name(i), std::ios::binary).write(reinterpret_cast<char*>(image), sizeof image);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int measure(int count)
{
    silent_console silent;
    host_install_console(&silent);
    file_reset_counts();
    const auto start = std::chrono::steady_clock::now();
    open_bank bank;
    if (bank_create("BENCH.BNK", bank) != bank_ok)
        return 1;
    // Adding from the highest number down makes each new name sort before every stored one.
    for (int i = count - 1; i >= 0; --i)
        if (tool_add_file("", instrument_name(i).c_str(), bank) != tool_done)
            return 1;
    bank_close(bank);
    const double add_seconds = seconds_since(start);
    const file_call_counts added = file_counts();

    // Extraction runs in a fresh out directory so extracted files stay apart from the source
    // instruments; the bank is opened read-only from the parent directory.
    std::filesystem::create_directory("out");
    std::filesystem::current_path("out");
    file_reset_counts();
    const auto extract_start = std::chrono::steady_clock::now();
    if (bank_open("../BENCH.BNK", 0, bank) != bank_ok || tool_extract_all(bank) != tool_done)
        return 1;
    bank_close(bank);
    const double extract_seconds = seconds_since(extract_start);
    const file_call_counts extracted = file_counts();

    rusage usage{};
    // ru_maxrss covers only this process, which is why each size runs in a child of its own.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%5d files: add %.3f s (%llu reads, %llu writes, %llu set-lengths), "
                "extract %.3f s (%llu reads, %llu writes), bank %ju bytes, peak memory %ld KiB\n",
                count, add_seconds, static_cast<unsigned long long>(added.reads),
                static_cast<unsigned long long>(added.writes), static_cast<unsigned long long>(added.set_lengths),
                extract_seconds, static_cast<unsigned long long>(extracted.reads),
                static_cast<unsigned long long>(extracted.writes),
                static_cast<uintmax_t>(std::filesystem::file_size("../BENCH.BNK")), usage.ru_maxrss);
    std::fflush(stdout);
    return 0;
}
}

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {500, 2000};
    int failures = 0;
    for (int count : sizes) {
        // mkdtemp replaces the trailing X characters in place, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/velto-bank-bench-XXXXXX";
        const std::filesystem::path folder = ::mkdtemp(pattern);
        std::filesystem::current_path(folder);
        make_instruments(count);
        // Flushed before fork so that buffered output is not written twice, once by each process.
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            _exit(measure(count));
        int status = 0;
        waitpid(child, &status, 0);
        // A child that crashed or exited nonzero counts as one failure.
        failures += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Leaves the folder before removing it and everything inside.
        std::filesystem::current_path("/");
        std::filesystem::remove_all(folder);
    }
    return failures ? 1 : 0;
}
