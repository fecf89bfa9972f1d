#include <stdarg.h>

#include "platform/console_format.h"
#include "platform/dos/dos_services.h"
#include "platform/machine.h"

namespace {
constexpr uint16_t standard_output = 1;

// The second code of an extended key, handed out by the next read.
bool scan_code_pending = false;
uint8_t pending_scan_code = 0;

// Console text collects here and goes to DOS in blocks; a line break becomes
// CR LF, the line end of the DOS console and of redirected output.
char console_buffer[128];
uint16_t console_length = 0;
char previous_character = 0;

void console_flush()
{
    // A write of 0 bytes would cut a redirected file at its current position.
    if (console_length == 0)
        return;
    dos_registers registers{};
    registers.ax = 0x4000;
    registers.bx = standard_output;
    registers.cx = console_length;
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(console_buffer));
    dos_service(registers);
    console_length = 0;
}

void console_put(char c)
{
    if (console_length > sizeof console_buffer - 2)
        console_flush();
    if (c == '\n' && previous_character != '\r')
        console_buffer[console_length++] = '\r';
    console_buffer[console_length++] = c;
    previous_character = c;
}

void console_put_text(const char* text)
{
    for (; text && *text; ++text)
        console_put(*text);
}
}

bios_ticks machine_ticks()
{
    dos_registers registers{};
    registers.ax = 0x0000;
    bios_time_of_day(registers);
    return {registers.cx, registers.dx};
}

uint8_t machine_key_waiting()
{
    if (scan_code_pending)
        return 1;
    dos_registers registers{};
    registers.ax = 0x0100;
    bios_keyboard(registers);
    return registers.zero ? 0 : 1;
}

uint8_t machine_read_key()
{
    if (scan_code_pending) {
        scan_code_pending = false;
        return pending_scan_code;
    }
    dos_registers registers{};
    registers.ax = 0x0000;
    bios_keyboard(registers);
    const uint8_t character = static_cast<uint8_t>(registers.ax);
    const uint8_t scan_code = static_cast<uint8_t>(registers.ax >> 8);
    // Function keys and the like come as character 0 (0xE0 for the extra keys
    // of an enhanced keyboard); a character 0xE0 typed on the keypad has no scan code.
    if (character == 0 || (character == 0xE0 && scan_code != 0)) {
        scan_code_pending = true;
        pending_scan_code = scan_code;
        return 0;
    }
    return character;
}

void console_write_line(const char* text)
{
    console_put_text(text);
    console_put('\n');
    console_flush();
}

void console_print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    console_format(format, args, console_put);
    va_end(args);
    console_flush();
}

// The card sits on the machine's own bus: nothing to prepare or release.
int machine_open()
{
    return 0;
}

int machine_close()
{
    return 0;
}

// The probe's answer is all the machine knows of the card.
void machine_card_missing(uint16_t) {}
