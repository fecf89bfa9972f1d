#include "platform/files.h"

#include "platform/dos/dos_services.h"
#include "platform/machine.h"

namespace {
// DOS function numbers (AH of int 0x21).
constexpr uint8_t dos_set_transfer_area = 0x1A;
constexpr uint8_t dos_set_vector = 0x25;
constexpr uint8_t dos_break_checking = 0x33;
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
constexpr uint8_t dos_exit = 0x4C;

// The interrupt DOS calls on Ctrl-C and Ctrl-Break (its own Ctrl-Break
// handler passes the key on to it), and when the user answers Abort to a disk
// error. DOS puts the vector back from the program segment prefix at the end.
constexpr uint8_t break_interrupt = 0x23;
// Handles 0-4 are the standard ones; the program's own files follow, up to
// the 20 of the handle table DOS gives a program.
constexpr uint16_t first_own_handle = 5;
constexpr uint16_t handle_table_size = 20;

// Access codes of the open call (AL), compatibility sharing.
constexpr uint8_t access_read = 0;
constexpr uint8_t access_read_write = 2;
// Reading and writing, no other program may open the file meanwhile; with
// file sharing loaded (networks, several DOS sessions) this fails on a file
// that another program holds open.
constexpr uint8_t access_alone = 0x12;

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
constexpr uint16_t found_attributes_offset = 0x15;
uint8_t transfer_area[0x80];

uint16_t last_error = file_error_none;

// A working copy: "~VT" and 5 hex digits, extension ".$$$", an 8.3 name that no
// pattern of instrument or bank files matches.
constexpr char sibling_prefix[] = "~VT";
constexpr char sibling_suffix[] = ".$$$";
constexpr uint16_t sibling_digits = 5;
constexpr uint16_t sibling_name_length = 3 + sibling_digits + 4;

// Files deleted when the program is stopped: DOS paths are at most 128 bytes.
constexpr uint16_t stop_path_capacity = 128;
char stop_paths[2][stop_path_capacity];
bool break_handler_installed = false;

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

bool same_text(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

bool set_attributes(const char* path, uint16_t attributes)
{
    dos_registers registers{};
    registers.cx = attributes;
    registers.dx = offset_of(path);
    return dos_call(dos_attributes, 1, registers);
}

bool rename_file(const char* source, const char* target)
{
    dos_registers registers{};
    registers.dx = offset_of(source);
    registers.di = offset_of(target);
    return dos_call(dos_rename, 0, registers);
}

// DOS checks for Ctrl-C at every call while break checking is on, at console
// calls only while it is off. 0 or 1, as it was.
uint8_t break_checking(uint8_t subfunction, uint8_t state)
{
    dos_registers registers{};
    registers.dx = state;
    dos_call(dos_break_checking, subfunction, registers);
    return static_cast<uint8_t>(registers.dx & 0xFF);
}

// Nonzero for the name of a working copy: the prefix, 5 hex digits, the suffix.
bool is_sibling_name(const char* name)
{
    for (uint16_t i = 0; i < 3; ++i)
        if (name[i] != sibling_prefix[i])
            return false;
    for (uint16_t i = 3; i < 3 + sibling_digits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return same_text(name + 3 + sibling_digits, sibling_suffix);
}

// Working copies that stopped runs left in the directory (the first
// `directory` characters of `scratch`) are removed. DOS runs one program at a
// time; where several run at once (a network, several DOS sessions) file
// sharing refuses to open a copy another program holds open, and that copy
// stays. `scratch` has room for the directory and a working copy's name.
void remove_stale_siblings(char* scratch, uint16_t directory)
{
    constexpr char pattern[] = "~VT?????.$$$";
    for (uint16_t removed = 0; removed < 64; ++removed) {
        for (uint16_t i = 0; i < sizeof pattern; ++i)
            scratch[directory + i] = pattern[i];
        dos_registers registers{};
        registers.dx = offset_of(transfer_area);
        dos_call(dos_set_transfer_area, 0, registers);
        registers = {};
        registers.cx = attribute_hidden;
        registers.dx = offset_of(scratch);
        bool found = dos_call(dos_find_first, 0, registers);
        bool deleted = false;
        while (found && !deleted) {
            char name[found_name_size];
            copy_found_name(name);
            if (is_sibling_name(name)) {
                for (uint16_t i = 0; i < found_name_size; ++i)
                    scratch[directory + i] = name[i];
                const int16_t handle = open_with(access_alone, scratch);
                if (handle != file_failed) {
                    dos_registers closing{};
                    closing.bx = static_cast<uint16_t>(handle);
                    dos_call(dos_close, 0, closing);
                    set_attributes(scratch, attribute_normal);
                    dos_registers deleting{};
                    deleting.dx = offset_of(scratch);
                    deleted = dos_call(dos_delete, 0, deleting);
                }
            }
            if (!deleted) {
                registers = {};
                found = dos_call(dos_find_next, 0, registers);
            }
        }
        // The search starts again after each deletion, so that it never walks a
        // directory that changed under it.
        if (!deleted)
            break;
    }
    scratch[directory] = '\0';
}
}

extern "C" void dos_break_entry();

// Reached from dos_break_entry on Ctrl-C, Ctrl-Break or an abort: the files
// the program holds are closed (DOS cannot delete an open file), the files
// it was making are deleted, and the program ends with status 1.
extern "C" [[noreturn]] void dos_stop_after_break()
{
    for (uint16_t handle = first_own_handle; handle < handle_table_size; ++handle) {
        dos_registers registers{};
        registers.bx = handle;
        dos_call(dos_close, 0, registers);
    }
    for (char* path : stop_paths) {
        if (path[0] == '\0')
            continue;
        set_attributes(path, attribute_normal);
        dos_registers registers{};
        registers.dx = offset_of(path);
        dos_call(dos_delete, 0, registers);
    }
    for (;;) {
        dos_registers registers{};
        dos_call(dos_exit, 1, registers);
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
    file_keep(path);
    const uint16_t earlier_error = last_error;
    dos_registers registers{};
    registers.dx = offset_of(path);
    const bool deleted = dos_call(dos_delete, 0, registers);
    last_error = earlier_error;
    return deleted ? 0 : file_failed;
}

int16_t file_replace(const char* source, const char* target)
{
    // DOS renames only onto a free name, so the file being replaced steps
    // aside first, under the source's name with its last character '~', and
    // goes only once the source has its name: at no moment is the target's
    // content held by a working copy alone. Ctrl-C is not looked for meanwhile.
    char aside[stop_path_capacity];
    uint16_t length = 0;
    for (; source[length] != '\0'; ++length) {
        if (length + 1u >= stop_path_capacity) {
            last_error = file_error_other;
            return file_failed;
        }
        aside[length] = source[length];
    }
    if (length == 0) {
        last_error = file_error_not_found;
        return file_failed;
    }
    aside[length - 1] = '~';
    aside[length] = '\0';
    const uint8_t checking = break_checking(0, 0);
    break_checking(1, 0);
    bool done = false;
    // The source may be a hidden working copy: it becomes an ordinary file first.
    if (set_attributes(source, attribute_normal)) {
        const bool moved_aside = rename_file(target, aside);
        if (moved_aside || last_error == file_error_not_found) {
            done = rename_file(source, target);
            if (!done && moved_aside) {
                const uint16_t error = last_error;
                rename_file(aside, target);
                last_error = error;
            }
            if (done && moved_aside) {
                dos_registers registers{};
                registers.dx = offset_of(aside);
                dos_call(dos_delete, 0, registers);
            }
        }
    }
    break_checking(1, checking);
    if (!done)
        return file_failed;
    file_keep(source);
    return 0;
}

int16_t file_name_free(const char* path)
{
    dos_registers registers{};
    registers.dx = offset_of(path);
    if (dos_call(dos_attributes, 0, registers)) {
        last_error = file_error_exists;
        return file_failed;
    }
    // A missing folder counts as free: creating the file then tells.
    return last_error == file_error_not_found || last_error == 3 ? 0 : file_failed;
}

int16_t file_move_to_free_name(const char* source, const char* target)
{
    if (file_name_free(target) != 0)
        return file_failed;
    if (!set_attributes(source, attribute_normal) || !rename_file(source, target)) {
        // DOS answers a rename onto a taken name with "access denied".
        const uint16_t error = last_error;
        if (file_name_free(target) != 0 && last_error == file_error_exists)
            return file_failed;
        last_error = error;
        return file_failed;
    }
    file_keep(source);
    return 0;
}

int16_t file_create_sibling(const char* path, char* sibling_path, uint16_t capacity)
{
    const uint16_t directory = file_directory_length(path);
    if (directory + sibling_name_length + 1 > capacity || directory + sibling_name_length + 1 > stop_path_capacity) {
        last_error = file_error_other;
        return file_failed;
    }
    for (uint16_t i = 0; i < directory; ++i)
        sibling_path[i] = path[i];
    remove_stale_siblings(sibling_path, directory);

    const char* digits = "0123456789ABCDEF";
    uint32_t serial = machine_ticks().low;
    for (uint16_t attempt = 0; attempt < 64; ++attempt, ++serial) {
        char* p = sibling_path + directory;
        for (const char* c = sibling_prefix; *c; ++c)
            *p++ = *c;
        for (int shift = 16; shift >= 0; shift -= 4)
            *p++ = digits[(serial >> shift) & 0xF];
        for (const char* c = sibling_suffix; *c; ++c)
            *p++ = *c;
        *p = '\0';
        uint8_t exists = 0;
        const int16_t handle = create_new(sibling_path, attribute_hidden, &exists);
        if (handle != file_failed) {
            file_remove_if_stopped(sibling_path);
            return handle;
        }
        if (!exists)
            return file_failed;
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

void file_remove_if_stopped(const char* path)
{
    for (char* slot : stop_paths) {
        if (slot[0] != '\0')
            continue;
        uint16_t length = 0;
        while (path[length] != '\0' && length + 1 < stop_path_capacity)
            ++length;
        if (path[length] != '\0')
            return;
        for (uint16_t i = 0; i <= length; ++i)
            slot[i] = path[i];
        break;
    }
    if (!break_handler_installed) {
        dos_registers registers{};
        registers.dx = offset_of(reinterpret_cast<const void*>(&dos_break_entry));
        dos_call(dos_set_vector, break_interrupt, registers);
        break_handler_installed = true;
    }
}

void file_keep(const char* path)
{
    for (char* slot : stop_paths)
        if (slot[0] != '\0' && same_text(slot, path))
            slot[0] = '\0';
}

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

// A working copy is hidden, so the search passes it by; where the disk keeps
// no hidden attribute (a drive some emulators map to a host folder) its name
// still tells it apart.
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
    return is_sibling_name(name) ? find_next(name) : 0;
}

int16_t find_next(char* name)
{
    // The search goes on from the state find first left in the transfer area.
    do {
        dos_registers registers{};
        if (!dos_call(dos_find_next, 0, registers))
            return file_failed;
        copy_found_name(name);
    } while (is_sibling_name(name));
    return 0;
}
