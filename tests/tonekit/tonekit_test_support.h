#pragma once
// Runs tonekit's command logic in the test process with its console output
// captured, and sets up instrument files to feed it.
#include <string>
#include <vector>

#include "platform/posix/host_machine.h"
#include "tests/bank/bank_test_support.h"
#include "tonekit/tonekit.h"

namespace tonekit_test {
using namespace bank_test;

class captured_console final : public console_sink {
public:
    captured_console() { previous_ = host_install_console(this); }
    ~captured_console() override { host_install_console(previous_); }
    void write(const char* text, size_t length) override { text_.append(text, length); }
    const std::string& text() const { return text_; }

private:
    console_sink* previous_;
    std::string text_;
};

struct run_result {
    int status;
    std::string output;
};

inline run_result run_tool(const std::vector<std::string>& arguments)
{
    std::vector<const char*> pointers;
    for (const auto& argument : arguments)
        pointers.push_back(argument.c_str());
    captured_console console;
    const int status = tool_run(static_cast<int>(pointers.size()), pointers.data());
    return {status, console.text()};
}

inline void write_instrument(const std::string& path, uint8_t seed)
{
    write_file(path, instrument_file_of(make_record(seed)));
}

// The names in use of a bank, in index order, read through the bank operations.
inline std::vector<std::string> names_in(const char* bank_path)
{
    std::vector<std::string> names;
    open_bank bank;
    if (bank_open(bank_path, 0, bank) != bank_ok)
        return {"<cannot open>"};
    char name[9];
    for (uint16_t k = 0; bank_get_name(k, name, bank) == bank_ok; ++k)
        names.emplace_back(name);
    bank_close(bank);
    return names;
}

inline instrument_record timbre_in(const char* bank_path, const char* name)
{
    instrument_record record{};
    open_bank bank;
    if (bank_open(bank_path, 0, bank) == bank_ok) {
        bank_read_timbre(name, record, bank);
        bank_close(bank);
    }
    return record;
}
}
