#pragma once
// File services: whole files reached through small integer handles, read and
// written byte for byte (no line-end translation), and a wildcard search of a
// directory. Callers pass their own buffers; nothing here allocates.
//
// Handles are 16-bit; every call that fails returns -1 (file_failed) unless
// stated otherwise. Paths are zero-terminated and may carry a drive letter and
// a directory; on the host a leading drive (one letter and ':', as "C:")
// stands for the current directory and '\' is taken as '/', so DOS-shaped
// command lines work there.
#include <stdint.h>

constexpr int16_t file_failed = -1;

// Error numbers of the last failed call (file_last_error). The values are the
// DOS ones so the DOS build can pass its own through unchanged.
constexpr uint16_t file_error_none = 0;
constexpr uint16_t file_error_not_found = 2;
constexpr uint16_t file_error_denied = 5;
constexpr uint16_t file_error_exists = 80;
constexpr uint16_t file_error_other = 31;

// Existing file, reading only / reading and writing.
int16_t file_open_read(const char* path);
int16_t file_open_read_write(const char* path);

// A new, empty, ordinary writable file; fails (leaving an existing file
// untouched) when the name is taken. file_create_new opens it for reading and
// writing, file_create_new_write for writing only. When `exists` is given it
// is set to 1 when the failure was because the file exists, else 0.
int16_t file_create_new(const char* path, uint8_t* exists);
int16_t file_create_new_write(const char* path, uint8_t* exists);

// Writing only; an existing file of that name is emptied.
int16_t file_create_or_empty(const char* path);

// Bytes actually moved; fewer than `count` on a write means it failed, on a
// read that the end of the file came first (0 also on failure).
uint16_t file_read(int16_t handle, void* buffer, uint16_t count);
uint16_t file_write(int16_t handle, const void* buffer, uint16_t count);

// Absolute position from the start of the file. 0 or -1.
int16_t file_seek(int16_t handle, uint32_t offset);

// The file's length in bytes. 0 or -1.
int16_t file_length(int16_t handle, uint32_t* length);

// Cuts or extends the file to `length`; every added byte reads as zero.
// 0, or -1 when the file cannot be extended.
int16_t file_set_length(int16_t handle, uint32_t length);

// 0, or -1 when the file could not be closed (its data may not have been stored).
int16_t file_close(int16_t handle);

// 0 or -1. Leaves file_last_error as it was, so a caller cleaning up after a
// failure still sees the error of that failure.
int16_t file_delete(const char* path);

// The file at `source` takes the place of `target`, replacing any file there;
// both lie in the same directory. 0 or -1.
int16_t file_replace(const char* source, const char* target);

// 0 when no file of that name exists (a missing folder counts: creating the
// file then tells why it cannot be made); -1 otherwise, file_last_error
// file_error_exists when a file has the name.
int16_t file_name_free(const char* path);

// The file at `source` takes the name `target`, which must be free; both lie in
// the same directory. 0, or -1 (file_error_exists when a file has the name).
int16_t file_move_to_free_name(const char* source, const char* target);

// A new, empty file in the same directory as `path`, opened for reading and
// writing, under a name the directory search does not deliver (hidden). Its
// path is put in `sibling_path` (room for `capacity` bytes with the
// terminator). The handle, or -1 (also when the path would not fit). The file
// is deleted when the program is stopped (file_remove_if_stopped) until it is
// moved or deleted. Working copies that stopped runs left in that directory are
// removed first, never one that a running program may still use.
int16_t file_create_sibling(const char* path, char* sibling_path, uint16_t capacity);

// Error number of the last call that failed (file_error_...).
uint16_t file_last_error();
// The reason for the last failure in a few words, such as "File exists".
const char* file_last_error_text();

// Waits, a bounded time, until this program alone may change the file at
// `path` (other runs of the program wait for it in turn) and holds that until
// file_unlock. 0 when it holds the file, or when there is no file to hold (the
// caller's own open then tells why); -1 when another program kept it busy
// beyond the wait. A machine that runs one program at a time always gives 0.
int16_t file_lock(const char* path);
void file_unlock();

// The file at `path`, as it is now, is deleted when the program is stopped
// (a signal on the host; Ctrl-C, Ctrl-Break or an abort on a disk error on
// DOS) before file_keep(path); on the host a file put in its place later is
// not. Holds a few paths at a time.
void file_remove_if_stopped(const char* path);
void file_keep(const char* path);

// Nonzero for a character that separates directories on this machine: '\'
// everywhere, ':' on DOS, '/' on the host (where ':' ends only a drive, below).
uint8_t file_is_path_separator(char c);
// The number of leading characters of `path` that name its drive and
// directory: up to its last separator. On the host only a leading letter and
// ':' make a drive; elsewhere in a name ':' is an ordinary character there.
uint16_t file_directory_length(const char* path);

// Room for one name delivered by the directory search, terminator included.
constexpr uint16_t find_name_capacity = 256;

// Directory search: ordinary files whose names match the pattern (which may
// carry a drive and directory); '*' matches any run of characters, '?' any one,
// letters match in either case. Directories, hidden and system files are not
// delivered. Each call puts one bare name (no directory) in `name` and returns
// 0, or returns -1 when no name is left. One search at a time.
int16_t find_first(const char* pattern, char* name);
int16_t find_next(char* name);
