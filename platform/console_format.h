#pragma once
// The console's format language, the same on every machine: %s puts a text (a
// null pointer puts nothing), %c a character; any other character after '%' is
// shown as it stands, and so is a '%' that ends the format. Each character goes
// to `put` in order.
#include <stdarg.h>

template <typename Put>
void console_format(const char* format, va_list args, Put put)
{
    for (const char* p = format; *p; ++p) {
        if (*p != '%' || p[1] == '\0') {
            put(*p);
            continue;
        }
        ++p;
        if (*p == 's') {
            const char* text = va_arg(args, const char*);
            for (; text && *text; ++text)
                put(*text);
        } else if (*p == 'c') {
            put(static_cast<char>(va_arg(args, int)));
        } else {
            put('%');
            put(*p);
        }
    }
}
