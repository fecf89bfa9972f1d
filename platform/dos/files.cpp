#include "platform/files.h"

#include "platform/dos/dos_services.h"
#include "platform/machine.h"

namespace {
// DOS function numbers (AH of int 0x21).
constexpr uint8_t dos_set_transfer_area = 0x1A;
constexpr uint8_t dos_create_or_truncate = 0x3C;
constexpr uint8_t dos_open = 0x3D;
constexpr uint8_t dos_close = 0x3E;
constexpr uint8_t dos_read = 0x3F;
constexpr uint8_t dos_write = 0x40;
constexpr uint8_t dos_delete = 0x41;
constexpr uint8_t dos_seek = 0x42;
constexpr uint8_t dos_attributes = 0x43;
constexpr uint8_t dos_find_first = 0x4E;
constexpr uint8_t dos_find_next = 0x4F;
constexpr uint8_t dos_rename = 0x56;
constexpr uint8_t dos_create_new = 0x5B;

// Access codes of the open call (AL), compatibility sharing.
constexpr uint8_t access_read = 0;
constexpr uint8_t access_read_write = 2;

// Seek origins (AL).
constexpr uint8_t from_start = 0;
constexpr uint8_t from_current = 1;
constexpr uint8_t from_end = 2;

// File attributes (CX). The search with no attribute bits set delivers only
// ordinary files: no directories, hidden or system files, no volume label.
constexpr uint16_t attribute_normal = 0x00;
constexpr uint16_t attribute_hidden = 0x02;

// The disk transfer area that find first and find next fill in: the bare name
// of the file found, ended by 0, starts at offset 0x1E.
constexpr uint16_t found_name_offset = 0x1E;
constexpr uint16_t found_name_size = 13;
uint8_t transfer_area[0x80];

uint16_t last_error = file_error_none;

uint16_t offset_of(const void* pointer)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Runs DOS function `function`; on failure keeps the DOS error number from AX.
bool dos_call(uint8_t function, uint8_t subfunction, dos_registers& registers)
{
    registers.ax = static_cast<uint16_t>(function << 8 | subfunction);
    dos_service(registers);
    if (registers.carry) {
        last_error = registers.ax;
        return false;
    }
    return true;
}

int16_t open_with(uint8_t access, const char* path)
{
    dos_registers registers{};
    registers.dx = offset_of(path);
    if (!dos_call(dos_open, access, registers))
        return file_failed;
    return static_cast<int16_t>(registers.ax);
}

int16_t create_new(const char* path, uint16_t attributes, uint8_t* exists)
{
    dos_registers registers{};
    registers.cx = attributes;
    registers.dx = offset_of(path);
    const bool created = dos_call(dos_create_new, 0, registers);
    if (exists)
        *exists = !created && last_error == file_error_exists ? 1 : 0;
    return created ? static_cast<int16_t>(registers.ax) : file_failed;
}

// Moves the file position; the new position comes back in `position`.
bool seek_to(int16_t handle, uint8_t origin, uint32_t offset, uint32_t* position)
{
    dos_registers registers{};
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = static_cast<uint16_t>(offset >> 16);
    registers.dx = static_cast<uint16_t>(offset);
    if (!dos_call(dos_seek, origin, registers))
        return false;
    if (position)
        *position = static_cast<uint32_t>(registers.dx) << 16 | registers.ax;
    return true;
}

void copy_found_name(char* name)
{
    const char* found = reinterpret_cast<const char*>(transfer_area + found_name_offset);
    uint16_t i = 0;
    for (; i < found_name_size - 1 && found[i] != '\0'; ++i)
        name[i] = found[i];
    name[i] = '\0';
}
}

int16_t file_open_read(const char* path)
{
    return open_with(access_read, path);
}

int16_t file_open_read_write(const char* path)
{
    return open_with(access_read_write, path);
}

int16_t file_create_new(const char* path, uint8_t* exists)
{
    return create_new(path, attribute_normal, exists);
}

// DOS opens a newly made file for reading and writing; writing is all the caller does.
int16_t file_create_new_write(const char* path, uint8_t* exists)
{
    return create_new(path, attribute_normal, exists);
}

int16_t file_create_or_empty(const char* path)
{
    dos_registers registers{};
    registers.cx = attribute_normal;
    registers.dx = offset_of(path);
    if (!dos_call(dos_create_or_truncate, 0, registers))
        return file_failed;
    return static_cast<int16_t>(registers.ax);
}

uint16_t file_read(int16_t handle, void* buffer, uint16_t count)
{
    dos_registers registers{};
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = count;
    registers.dx = offset_of(buffer);
    if (!dos_call(dos_read, 0, registers))
        return 0;
    return registers.ax;
}

uint16_t file_write(int16_t handle, const void* buffer, uint16_t count)
{
    // DOS takes a write of 0 bytes as "cut the file here".
    if (count == 0)
        return 0;
    dos_registers registers{};
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = count;
    registers.dx = offset_of(buffer);
    if (!dos_call(dos_write, 0, registers))
        return 0;
    return registers.ax;
}

int16_t file_seek(int16_t handle, uint32_t offset)
{
    return seek_to(handle, from_start, offset, nullptr) ? 0 : file_failed;
}

int16_t file_length(int16_t handle, uint32_t* length)
{
    uint32_t position = 0;
    if (!seek_to(handle, from_current, 0, &position))
        return file_failed;
    const bool found = seek_to(handle, from_end, 0, length);
    if (!seek_to(handle, from_start, position, nullptr) || !found)
        return file_failed;
    return 0;
}

int16_t file_set_length(int16_t handle, uint32_t length)
{
    uint32_t position = 0;
    uint32_t old_length = 0;
    if (!seek_to(handle, from_current, 0, &position) || !seek_to(handle, from_end, 0, &old_length))
        return file_failed;

    bool done = true;
    if (length <= old_length) {
        // A write of 0 bytes cuts the file at the file position.
        dos_registers registers{};
        registers.bx = static_cast<uint16_t>(handle);
        registers.cx = 0;
        registers.dx = 0;
        done = seek_to(handle, from_start, length, nullptr) && dos_call(dos_write, 0, registers);
    } else {
        // DOS extends a file with whatever the disk held: write the zeros.
        static uint8_t zeros[256]; // .bss: no room taken in the image
        for (uint32_t end = old_length; done && end < length;) {
            const uint32_t left = length - end;
            const uint16_t block = left < sizeof zeros ? static_cast<uint16_t>(left) : sizeof zeros;
            done = file_write(handle, zeros, block) == block;
            end += block;
        }
    }
    if (!seek_to(handle, from_start, position, nullptr))
        return file_failed;
    return done ? 0 : file_failed;
}

int16_t file_close(int16_t handle)
{
    dos_registers registers{};
    registers.bx = static_cast<uint16_t>(handle);
    return dos_call(dos_close, 0, registers) ? 0 : file_failed;
}

int16_t file_delete(const char* path)
{
    const uint16_t earlier_error = last_error;
    dos_registers registers{};
    registers.dx = offset_of(path);
    const bool deleted = dos_call(dos_delete, 0, registers);
    last_error = earlier_error;
    return deleted ? 0 : file_failed;
}

int16_t file_replace(const char* source, const char* target)
{
    // The source may be a hidden sibling: it becomes an ordinary file first.
    dos_registers registers{};
    registers.cx = attribute_normal;
    registers.dx = offset_of(source);
    if (!dos_call(dos_attributes, 1, registers))
        return file_failed;

    // DOS renames only onto a free name.
    registers = {};
    registers.dx = offset_of(target);
    if (!dos_call(dos_delete, 0, registers) && last_error != file_error_not_found)
        return file_failed;

    registers = {};
    registers.dx = offset_of(source);
    registers.di = offset_of(target);
    return dos_call(dos_rename, 0, registers) ? 0 : file_failed;
}

int16_t file_create_sibling(const char* path, char* sibling_path, uint16_t capacity)
{
    // "~VT" and 5 hex digits, extension ".$$$": an 8.3 name that no pattern of
    // instrument or bank files matches.
    constexpr char prefix[] = "~VT";
    constexpr char suffix[] = ".$$$";
    constexpr uint16_t name_length = 3 + 5 + 4;
    const uint16_t directory = file_directory_length(path);
    if (directory + name_length + 1 > capacity)
        return file_failed;
    for (uint16_t i = 0; i < directory; ++i)
        sibling_path[i] = path[i];

    const char* digits = "0123456789ABCDEF";
    uint32_t serial = machine_ticks().low;
    for (uint16_t attempt = 0; attempt < 64; ++attempt, ++serial) {
        char* p = sibling_path + directory;
        for (const char* c = prefix; *c; ++c)
            *p++ = *c;
        for (int shift = 16; shift >= 0; shift -= 4)
            *p++ = digits[(serial >> shift) & 0xF];
        for (const char* c = suffix; *c; ++c)
            *p++ = *c;
        *p = '\0';
        uint8_t exists = 0;
        const int16_t handle = create_new(sibling_path, attribute_hidden, &exists);
        if (handle != file_failed || !exists)
            return handle;
    }
    return file_failed;
}

uint16_t file_last_error()
{
    return last_error;
}

const char* file_last_error_text()
{
    switch (last_error) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case file_error_denied: return "Access denied";
    case file_error_exists: return "File exists";
    default: return "Disk error";
    }
}

// One program at a time: nothing else changes a file while this one runs.
int16_t file_lock(const char*)
{
    return 0;
}

void file_unlock() {}

// A program ended by Ctrl-C is not given the chance to clean up here.
void file_remove_if_stopped(const char*) {}

void file_keep(const char*) {}

// DOS also takes '/' inside a path, but a command line uses it for options.
uint8_t file_is_path_separator(char c)
{
    return c == ':' || c == '\\' ? 1 : 0;
}

uint16_t file_directory_length(const char* path)
{
    uint16_t length = 0;
    for (uint16_t i = 0; path[i] != '\0'; ++i) {
        if (file_is_path_separator(path[i]))
            length = static_cast<uint16_t>(i + 1);
    }
    return length;
}

int16_t find_first(const char* pattern, char* name)
{
    dos_registers registers{};
    registers.dx = offset_of(transfer_area);
    dos_call(dos_set_transfer_area, 0, registers);

    registers = {};
    registers.cx = attribute_normal;
    registers.dx = offset_of(pattern);
    if (!dos_call(dos_find_first, 0, registers))
        return file_failed;
    copy_found_name(name);
    return 0;
}

int16_t find_next(char* name)
{
    // The search goes on from the state find first left in the transfer area.
    dos_registers registers{};
    if (!dos_call(dos_find_next, 0, registers))
        return file_failed;
    copy_found_name(name);
    return 0;
}
