// Bank files from outside: open, list, read every timbre, extract, add one
// name and delete one. Nothing may crash, hang, or stray outside the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bank/bank.h"
#include "platform/posix/host_machine.h"
#include "tonekit/tonekit.h"

namespace {
class silent_console final : public console_sink {
public:
    void write(const char*, size_t) override {}
};

void remove_work_folder();

// One folder for the whole run, removed at exit.
const std::filesystem::path& work_folder()
{
    static const std::filesystem::path folder = [] {
        char pattern[] = "/tmp/velto-bank-fuzz-XXXXXX";
        static silent_console silent;
        host_install_console(&silent);
        return std::filesystem::path(::mkdtemp(pattern));
    }();
    // Registered after the path itself, so it runs before the path is destroyed.
    static const bool cleanup_registered = (std::atexit(remove_work_folder), true);
    (void)cleanup_registered;
    return folder;
}

void remove_work_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(work_folder(), ignored);
}

void clear_folder()
{
    for (const auto& entry : std::filesystem::directory_iterator(work_folder()))
        std::filesystem::remove_all(entry.path());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bank_path = (work_folder() / "F.BNK").string();
    clear_folder();
    {
        std::ofstream out(bank_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    open_bank bank;
    if (bank_open(bank_path.c_str(), 0, bank) == bank_ok) {
        // Extracted files land in the work folder and nowhere else.
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(work_folder());
        tool_extract_all(bank);
        std::filesystem::current_path(previous);
        bank_close(bank);
    }
    if (bank_open(bank_path.c_str(), 1, bank) != bank_ok)
        return 0;
    char first[bank_name_field_size] = "";
    char name[bank_name_field_size];
    for (uint32_t k = 0; k <= bank.header.entry_count; ++k) {
        const int16_t got = bank_get_name(static_cast<uint16_t>(k), name, bank);
        if (got == bank_err_not_found)
            break;
        if (got != bank_ok)
            continue;
        if (first[0] == '\0')
            text_copy(first, sizeof first, name);
        instrument_record record;
        bank_read_timbre(name, record, bank);
    }
    instrument_record added{};
    for (uint16_t i = 0; i < timbre_value_count; ++i)
        added.values[i] = static_cast<uint16_t>(size + i);
    bank_write_timbre("FUZZ", added, bank);
    if (first[0] != '\0')
        bank_delete_timbre(first, bank);
    bank_close(bank);
    return 0;
}
