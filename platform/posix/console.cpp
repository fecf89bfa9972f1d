#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console_format.h"
#include "platform/posix/host_machine.h"

namespace {
char last_written = '\n';

// Messages that end without a line break (tonekit's) would leave the shell's
// prompt on the last line: on a terminal the program ends that line itself.
void end_the_line()
{
    if (last_written != '\n' && isatty(STDOUT_FILENO)) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

class stdout_console final : public console_sink {
public:
    void write(const char* text, size_t length) override
    {
        if (length == 0)
            return;
        static const bool watching = std::atexit(end_the_line) == 0;
        (void)watching;
        std::fwrite(text, 1, length, stdout);
        last_written = text[length - 1];
        // Each message is seen at once, also when standard output is a pipe.
        std::fflush(stdout);
    }
};

stdout_console standard_output;
console_sink* installed_console = nullptr;

console_sink& current_console()
{
    return installed_console ? *installed_console : standard_output;
}
}

console_sink* host_install_console(console_sink* console)
{
    console_sink* previous = installed_console;
    installed_console = console;
    return previous;
}

void console_write_line(const char* text)
{
    current_console().write(text, std::strlen(text));
    current_console().write("\n", 1);
}

void console_print(const char* format, ...)
{
    char buffer[512];
    size_t length = 0;
    auto flush = [&] {
        current_console().write(buffer, length);
        length = 0;
    };
    auto put = [&](char c) {
        if (length == sizeof buffer)
            flush();
        buffer[length++] = c;
    };
    va_list args;
    va_start(args, format);
    console_format(format, args, put);
    va_end(args);
    flush();
}
