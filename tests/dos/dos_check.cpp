// Exercises the DOS platform layer from inside DOS; the host test reads back
// what it printed and the files it left.
//   DOSCHECK ARGS <words...>   each argument in brackets, then argc
//   DOSCHECK PRINT             console text through both output routines
//   DOSCHECK TICKS             waits for the tick counter to move on
//   DOSCHECK KEYS <n>          prints the codes of the next n key reads
//   DOSCHECK FILES             file services on files the host test prepared
//   DOSCHECK STOP              Ctrl-C while a working copy is being written
//   DOSCHECK STALE             a new working copy where stopped runs left theirs
#include <stdint.h>

#include "platform/files.h"
#include "platform/machine.h"

namespace {
bool same_text(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Small numbers as decimal text, for the host test to parse.
const char* decimal(uint16_t value)
{
    static char text[6];
    char* p = text + sizeof text - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

// Set by a constructor that runs before main: the start-up must run them.
struct start_check {
    start_check() : ticks_at_start(machine_ticks()), constructed(true) {}
    bios_ticks ticks_at_start;
    bool constructed;
};
start_check start;

int check_arguments(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        console_print("[%s]", argv[i]);
    console_write_line("");
    console_print("argc=%s\n", decimal(static_cast<uint16_t>(argc)));
    console_print("constructors ran: %s\n", start.constructed ? "yes" : "no");
    return argv[argc] == nullptr ? 0 : 3;
}

int check_print()
{
    console_write_line("line one");
    console_print("%s|%c|%d|%%|%s\n", "text", 'Z', "");
    console_print("\nstarts with a break");
    console_print("long: %s.\n",
                  "0123456789012345678901234567890123456789012345678901234567890123456789"
                  "0123456789012345678901234567890123456789012345678901234567890123456789");
    return 0;
}

int check_ticks()
{
    const bios_ticks first = machine_ticks();
    bios_ticks now = first;
    // About 18.2 ticks a second: a few seconds without change is a dead clock.
    for (uint32_t spins = 0; now.low == first.low && now.high == first.high; ++spins) {
        if (spins > 2000000)
            return 4;
        now = machine_ticks();
    }
    const uint16_t step = static_cast<uint16_t>(now.low - first.low);
    console_print("tick step %s\n", decimal(step));
    return 0;
}

int check_keys(const char* count_text)
{
    uint16_t count = 0;
    for (; *count_text >= '0' && *count_text <= '9'; ++count_text)
        count = static_cast<uint16_t>(count * 10 + (*count_text - '0'));
    console_write_line("waiting for keys");
    while (!machine_key_waiting()) {
    }
    // The key that made the test true is still there for the read; after the
    // 0 of an extended key, its second code is waiting.
    console_print("%s ", decimal(machine_read_key()));
    console_print("(waiting=%s) ", decimal(machine_key_waiting()));
    for (uint16_t i = 1; i < count; ++i)
        console_print("%s ", decimal(machine_read_key()));
    console_print("\n");
    return 0;
}

const char* signed_decimal(int16_t value)
{
    static char text[8];
    const char* digits = decimal(static_cast<uint16_t>(value < 0 ? -value : value));
    char* p = text;
    if (value < 0)
        *p++ = '-';
    while ((*p++ = *digits++) != '\0') {
    }
    return text;
}

void report(const char* what, const char* value)
{
    console_print("%s: %s\n", what, value);
}

void report_number(const char* what, int16_t value)
{
    report(what, signed_decimal(value));
}

uint32_t length_of(int16_t handle)
{
    uint32_t length = 0xFFFFFFFF;
    file_length(handle, &length);
    return length;
}

// Each line names a step and what came of it; the host test holds the expected lines.
void check_lengths()
{
    uint8_t exists = 9;
    const int16_t handle = file_create_new("GROW.BIN", &exists);
    report_number("create new, exists flag", exists);
    file_write(handle, "abc", 3);
    report_number("write 0 bytes", static_cast<int16_t>(file_write(handle, "", 0)));
    report_number("length after writes", static_cast<int16_t>(length_of(handle)));

    report_number("extend to 1000", file_set_length(handle, 1000));
    report_number("length", static_cast<int16_t>(length_of(handle)));
    report_number("write after extending", static_cast<int16_t>(file_write(handle, "d", 1)));
    uint8_t block[1000];
    file_seek(handle, 0);
    report_number("read back", static_cast<int16_t>(file_read(handle, block, sizeof block)));
    uint16_t nonzero = 0;
    for (uint16_t i = 4; i < sizeof block; ++i)
        nonzero = static_cast<uint16_t>(nonzero + (block[i] != 0));
    report("start", block[0] == 'a' && block[3] == 'd' ? "abcd" : "wrong");
    report_number("nonzero bytes added", static_cast<int16_t>(nonzero));

    file_seek(handle, 2);
    report_number("cut to 300", file_set_length(handle, 300));
    report_number("length", static_cast<int16_t>(length_of(handle)));
    report_number("read at kept position", static_cast<int16_t>(file_read(handle, block, 2)));
    report(block[0] == 'c' ? "position kept" : "position moved", "");
    report_number("close", file_close(handle));
    // dosbox may still serve the cut bytes from its own buffer on the same handle.
    const int16_t reopened = file_open_read("GROW.BIN");
    file_seek(reopened, 298);
    report_number("read over the end", static_cast<int16_t>(file_read(reopened, block, 10)));
    file_close(reopened);
}

void check_creation()
{
    uint8_t exists = 9;
    report_number("create new over KEEP.BIN", file_create_new_write("KEEP.BIN", &exists));
    report_number("exists flag", exists);
    report_number("error", static_cast<int16_t>(file_last_error()));
    exists = 9;
    report_number("create new in a missing folder", file_create_new("NOSUCH\\X.BIN", &exists));
    report_number("exists flag", exists);
    report_number("open missing", file_open_read("MISSING.BIN"));
    report_number("error", static_cast<int16_t>(file_last_error()));
    report_number("delete missing", file_delete("MISSING.BIN"));
    report_number("error kept", static_cast<int16_t>(file_last_error()));

    int16_t handle = file_create_or_empty("FULL.BIN");
    report_number("length after emptying", static_cast<int16_t>(length_of(handle)));
    file_write(handle, "xyz", 3);
    file_close(handle);

    handle = file_open_read_write("KEEP.BIN");
    file_seek(handle, 6);
    file_write(handle, "Z", 1);
    file_close(handle);
    handle = file_open_read("KEEP.BIN");
    char text[16] = {};
    report_number("read KEEP.BIN", static_cast<int16_t>(file_read(handle, text, sizeof text - 1)));
    report("text", text);
    report_number("write to a read-only handle", static_cast<int16_t>(file_write(handle, "q", 1)));
    file_close(handle);
    report_number("delete FULL.BIN", file_delete("FULL.BIN"));
}

void check_replace()
{
    char sibling[32];
    const int16_t handle = file_create_sibling("SUB\\TARGET.BIN", sibling, sizeof sibling);
    report_number("sibling", handle < 0 ? -1 : 0);
    report("sibling folder", sibling[0] == 'S' && sibling[3] == '\\' ? "SUB" : sibling);
    file_write(handle, "new", 3);
    file_close(handle);
    report_number("replace", file_replace(sibling, "SUB\\TARGET.BIN"));
    report_number("sibling left", file_open_read(sibling));
    report_number("too small for a sibling", file_create_sibling("SUB\\TARGET.BIN", sibling, 12));
}

void check_search(const char* pattern)
{
    char name[find_name_capacity];
    console_print("search %s:", pattern);
    for (int16_t found = find_first(pattern, name); found == 0; found = find_next(name))
        console_print(" %s", name);
    console_print("\n");
}

// DOS calls interrupt 0x23 when it sees Ctrl-C or Ctrl-Break; raised here at
// the moment a working copy is open and half written, beside another open file.
int check_stop()
{
    char sibling[32];
    const int16_t handle = file_create_sibling("SUB\\STOPPED.BNK", sibling, sizeof sibling);
    report_number("sibling", handle < 0 ? -1 : 0);
    report_number("written", static_cast<int16_t>(file_write(handle, "half", 4)));
    report_number("other open", file_open_read("KEEP.BIN") < 0 ? -1 : 0);
    asm volatile("int $0x23" : : : "memory");
    console_print("went on after Ctrl-C\n");
    return 0;
}

int check_stale()
{
    char sibling[32];
    const int16_t handle = file_create_sibling("OLD\\B.BNK", sibling, sizeof sibling);
    report_number("sibling", handle < 0 ? -1 : 0);
    file_close(handle);
    report_number("delete sibling", file_delete(sibling));
    check_search("OLD\\*.*");
    return 0;
}

int check_files()
{
    check_lengths();
    check_creation();
    check_replace();
    check_search("*.INS");
    check_search("SUB\\*.*");
    check_search("C:B?.INS");
    check_search("*.XYZ");
    report_number("separators", static_cast<int16_t>(file_is_path_separator(':') * 100 +
                                                     file_is_path_separator('\\') * 10 +
                                                     file_is_path_separator('/')));
    return 0;
}
}

int main(int argc, char** argv)
{
    if (machine_open() != 0)
        return 2;
    int status = 9;
    if (argc >= 2 && same_text(argv[1], "ARGS"))
        status = check_arguments(argc, argv);
    else if (argc >= 2 && same_text(argv[1], "PRINT"))
        status = check_print();
    else if (argc >= 2 && same_text(argv[1], "TICKS"))
        status = check_ticks();
    else if (argc >= 3 && same_text(argv[1], "KEYS"))
        status = check_keys(argv[2]);
    else if (argc >= 2 && same_text(argv[1], "FILES"))
        status = check_files();
    else if (argc >= 2 && same_text(argv[1], "STOP"))
        status = check_stop();
    else if (argc >= 2 && same_text(argv[1], "STALE"))
        status = check_stale();
    machine_close();
    return status;
}
