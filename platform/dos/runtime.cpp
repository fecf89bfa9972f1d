// What a freestanding program needs before main and from the compiler's side:
// static constructors, the command line as argc/argv, and the mem* routines
// the compiler calls for block copies.
#include <stddef.h>
#include <stdint.h>

#include "platform/dos/dos_services.h"

extern "C" {
using constructor = void (*)();
extern constructor __init_array_start[];
extern constructor __init_array_end[];
// Offset 0 of the segment, where DOS puts the program segment prefix.
extern volatile uint8_t __program_segment_prefix[];

char** dos_argv;
int dos_start_program();

void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* left, const void* right, size_t count);
}

namespace {
// The command tail in the program segment prefix: its length at 0x80, the text
// from 0x81, ended by CR. At most 127 characters, so at most 64 words.
constexpr uintptr_t command_tail_length = 0x80;
constexpr uintptr_t command_tail_text = 0x81;
constexpr size_t most_words = 64;

char program_name[] = "DOSPROG";
char command_words[128];
char* argument_vector[1 + most_words + 1];

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Copies the command tail and cuts it into words at blanks, each word ended by 0.
int split_command_tail()
{
    const volatile uint8_t* prefix = __program_segment_prefix;
    uint8_t length = prefix[command_tail_length];
    if (length > 127)
        length = 127;
    for (uint8_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(prefix[command_tail_text + i]);
        if (c == '\r')
            break;
        command_words[i] = c;
    }

    int count = 0;
    argument_vector[count++] = program_name;
    char* p = command_words;
    while (*p != '\0') {
        while (is_blank(*p))
            *p++ = '\0';
        if (*p == '\0')
            break;
        argument_vector[count++] = p;
        while (*p != '\0' && !is_blank(*p))
            ++p;
    }
    argument_vector[count] = nullptr;
    return count;
}
}

// Runs the static constructors and returns argc; dos_argv then holds argv.
int dos_start_program()
{
    for (constructor* c = __init_array_start; c != __init_array_end; ++c)
        (*c)();
    dos_argv = argument_vector;
    return split_command_tail();
}

// The block routines use the string instructions; written as loops, the
// compiler could turn them back into calls to themselves.
void* memcpy(void* destination, const void* source, size_t count)
{
    void* to = destination;
    asm volatile("rep movsb" : "+D"(to), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

void* memmove(void* destination, const void* source, size_t count)
{
    if (destination <= source || count == 0)
        return memcpy(destination, source, count);
    // Overlapping from below: copy from the last byte down.
    void* to = static_cast<uint8_t*>(destination) + count - 1;
    const void* from = static_cast<const uint8_t*>(source) + count - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(to), "+S"(from), "+c"(count) : : "memory");
    return destination;
}

void* memset(void* destination, int value, size_t count)
{
    void* to = destination;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return destination;
}

int memcmp(const void* left, const void* right, size_t count)
{
    const auto* a = static_cast<const uint8_t*>(left);
    const auto* b = static_cast<const uint8_t*>(right);
    for (; count != 0; --count, ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
    }
    return 0;
}
