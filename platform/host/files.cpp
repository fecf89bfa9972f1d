// The file services on a POSIX host. Paths arrive DOS-shaped: everything up to
// the last ':' names a drive, which on the host is the current directory's, and
// '\' separates directories like '/'.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host/files_testing.h"

namespace {
// Error number of the most recent failing call. Successful calls leave it as it was, so it means
// something only right after a -1.
uint16_t last_error = file_error_none;
// Tallies read back by file_counts and cleared by file_reset_counts.
file_call_counts counts{};
// Countdown shared by writes and set-length calls: 0 is off, n makes the nth such call fail.
uint64_t change_calls_until_fault = 0;
// The same countdown for file_close.
uint64_t close_calls_until_fault = 0;
// Path whose file_open_read is refused. It is compared with the caller's text exactly, before any
// translation.
std::string unopenable_path;
// Keeps "no path set" apart from an empty path.
bool unopenable_set = false;

// ENOTDIR counts as not found and a read-only filesystem as denied. Any other errno, such as
// ENOSPC, EFBIG or EIO, becomes file_error_other. Always returns file_failed, so callers can
// return its result directly.
int16_t fail_with(int error_number)
{
    switch (error_number) {
    case EEXIST: last_error = file_error_exists; break;
    case ENOENT:
    case ENOTDIR: last_error = file_error_not_found; break;
    case EACCES:
    case EPERM:
    case EROFS: last_error = file_error_denied; break;
    default: last_error = file_error_other; break;
    }
    return file_failed;
}

// True when this write or set-length call is the one chosen to fail.
bool fault_fires()
{
    // After file_fail_change_at(3), the first two calls leave 2 and 1 and pass. The third reaches
    // 0 and fires. Later calls find 0 and pass.
    if (change_calls_until_fault == 0)
        return false;
    return --change_calls_until_fault == 0;
}

// Drops everything up to the last ':' wherever it stands, then turns '\' into '/'. For example,
// "C:BANKS\A.BNK" becomes "BANKS/A.BNK", relative to the current directory.
std::string host_path(const char* path)
{
    const char* rest = path;
    if (const char* drive_end = std::strrchr(path, ':'))
        rest = drive_end + 1;
    std::string translated(rest);
    std::replace(translated.begin(), translated.end(), '\\', '/');
    return translated;
}

// Handles are 16-bit, so a descriptor above INT16_MAX is closed again and reported as
// file_error_other rather than cut short.
int16_t handle_from(int descriptor)
{
    if (descriptor < 0)
        return fail_with(errno);
    if (descriptor > INT16_MAX) {
        ::close(descriptor);
        last_error = file_error_other;
        return file_failed;
    }
    return static_cast<int16_t>(descriptor);
}

// Retries when a signal interrupts the open. O_CLOEXEC keeps the descriptor out of programs this
// one starts. For a created file, the process umask narrows 0666.
int16_t open_with(const char* path, int flags)
{
    int descriptor;
    do
        descriptor = ::open(host_path(path).c_str(), flags | O_CLOEXEC, 0666);
    while (descriptor < 0 && errno == EINTR);
    return handle_from(descriptor);
}

// With O_CREAT and O_EXCL the open fails with EEXIST whenever the name is taken, even by a link.
// *exists is 1 only in that case.
int16_t create_exclusive(const char* path, int access, uint8_t* exists)
{
    const int16_t handle = open_with(path, access | O_CREAT | O_EXCL);
    if (exists)
        *exists = handle < 0 && last_error == file_error_exists;
    return handle;
}

// Folds ASCII capitals only; every other byte compares as it is.
bool letters_match(char pattern_char, char name_char)
{
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; };
    return fold(pattern_char) == fold(name_char);
}

// '*' takes any run of characters (also none), '?' exactly one.
bool wildcard_match(const char* pattern, const char* name)
{
    // star is the last '*' met. resume is where the name stood when the star began to absorb, and
    // each mismatch moves it on by one. For example, with "*.BNK" against "a.bnk", '.' fails on
    // 'a', so the star takes "a" and the rest matches.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern && (*pattern == '?' || letters_match(*pattern, *name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so "A*" matches "A".
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Names of the current search, collected and sorted by find_first and handed out one per call.
std::vector<std::string> found_names;
size_t next_found = 0;

// The copy always fits, because find_first skips names of find_name_capacity characters or more.
int16_t deliver_next(char* name)
{
    if (next_found >= found_names.size()) {
        last_error = file_error_not_found;
        return file_failed;
    }
    const std::string& found = found_names[next_found++];
    std::memcpy(name, found.c_str(), found.size() + 1);
    return 0;
}
}

int16_t file_open_read(const char* path)
{
    if (unopenable_set && unopenable_path == path) {
        last_error = file_error_denied;
        return file_failed;
    }
    return open_with(path, O_RDONLY);
}

int16_t file_open_read_write(const char* path)
{
    return open_with(path, O_RDWR);
}

int16_t file_create_new(const char* path, uint8_t* exists)
{
    return create_exclusive(path, O_RDWR, exists);
}

int16_t file_create_new_write(const char* path, uint8_t* exists)
{
    return create_exclusive(path, O_WRONLY, exists);
}

int16_t file_create_or_empty(const char* path)
{
    // A link of that name is refused rather than followed, so the file is
    // written where its name says and nowhere else.
    return open_with(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

// Loops until count bytes have arrived or the file ends. A failure partway still returns the bytes
// already read, with last_error set.
uint16_t file_read(int16_t handle, void* buffer, uint16_t count)
{
    ++counts.reads;
    uint16_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(handle, static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail_with(errno);
            break;
        }
        if (got == 0)
            break;
        done = static_cast<uint16_t>(done + got);
    }
    return done;
}

uint16_t file_write(int16_t handle, const void* buffer, uint16_t count)
{
    ++counts.writes;
    // An injected fault writes half and then reports a full disk. With count 100, 50 bytes reach
    // the file and 50 is returned.
    uint16_t wanted = count;
    const bool faulty = fault_fires();
    if (faulty)
        wanted = count / 2;
    uint16_t done = 0;
    while (done < wanted) {
        const ssize_t put = ::write(handle, static_cast<const char*>(buffer) + done, wanted - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write that moves nothing is taken as a full disk, so the loop cannot spin.
        if (put <= 0) {
            fail_with(put < 0 ? errno : ENOSPC);
            break;
        }
        done = static_cast<uint16_t>(done + put);
    }
    if (faulty)
        fail_with(ENOSPC);
    return done;
}

int16_t file_seek(int16_t handle, uint32_t offset)
{
    if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0)
        return fail_with(errno);
    return 0;
}

int16_t file_length(int16_t handle, uint32_t* length)
{
    struct stat status;
    if (::fstat(handle, &status) != 0)
        return fail_with(errno);
    // Lengths beyond 32 bits cannot be returned; they fail as file_error_other.
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > UINT32_MAX)
        return fail_with(EFBIG);
    *length = static_cast<uint32_t>(status.st_size);
    return 0;
}

int16_t file_set_length(int16_t handle, uint32_t length)
{
    // Counted even when the injected fault fires, as writes are.
    ++counts.set_lengths;
    if (fault_fires())
        return fail_with(ENOSPC);
    // ftruncate leaves a hole that reads as zero: the added bytes need no writing.
    if (::ftruncate(handle, static_cast<off_t>(length)) != 0)
        return fail_with(errno);
    return 0;
}

int16_t file_close(int16_t handle)
{
    if (::close(handle) != 0)
        return fail_with(errno);
    // The descriptor is already closed here, so an injected fault reports failure without leaving
    // it open.
    if (close_calls_until_fault != 0 && --close_calls_until_fault == 0)
        return fail_with(EIO);
    return 0;
}

int16_t file_delete(const char* path)
{
    // last_error stays untouched on failure.
    return ::unlink(host_path(path).c_str()) == 0 ? 0 : file_failed;
}

int16_t file_replace(const char* source, const char* target)
{
    const std::string from = host_path(source);
    const std::string to = host_path(target);
    // The file taking the place keeps the permissions of the one it replaces.
    struct stat replaced;
    // When no target exists yet, the source keeps its own permissions. The result of chmod is not
    // checked.
    if (::stat(to.c_str(), &replaced) == 0)
        ::chmod(from.c_str(), replaced.st_mode & 07777);
    // rename swaps the whole file in at once: a reader sees the old or the new bank, never a mix.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail_with(errno);
    return 0;
}

int16_t file_create_sibling(const char* path, char* sibling_path, uint16_t capacity)
{
    // Length up to and including the last separator. It becomes the directory prefix of the
    // sibling's name.
    size_t directory_length = 0;
    for (size_t i = 0; path[i]; ++i)
        if (file_is_path_separator(path[i]))
            directory_length = i + 1;
    // The process id plus a serial that grows across calls keeps names apart within a run and
    // between running programs. "DIR/a.bnk" might give "DIR/.tonekit-1234-0"; a taken name moves
    // on to the next serial.
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dot-name keeps the working copy out of the directory search.
        const std::string candidate = std::string(path, directory_length) + ".tonekit-" +
                                      std::to_string(::getpid()) + "-" + std::to_string(serial++);
        // Fails at once, since later serials give names no shorter.
        if (candidate.size() + 1 > capacity) {
            last_error = file_error_other;
            return file_failed;
        }
        uint8_t exists = 0;
        const int16_t handle = file_create_new(candidate.c_str(), &exists);
        if (handle >= 0) {
            std::memcpy(sibling_path, candidate.c_str(), candidate.size() + 1);
            return handle;
        }
        // A failure other than a taken name, such as a missing directory or no permission, ends
        // the attempts with the create's error.
        if (!exists)
            return file_failed;
    }
    // After 100 taken names, last_error is file_error_exists.
    return file_failed;
}

uint16_t file_last_error()
{
    return last_error;
}

uint8_t file_is_path_separator(char c)
{
    // ':' is a separator here, so a drive prefix is split off like a directory.
    return c == '/' || c == '\\' || c == ':';
}

int16_t find_first(const char* pattern, char* name)
{
    // A new search drops whatever the last one left undelivered.
    found_names.clear();
    next_found = 0;
    const std::string translated = host_path(pattern);
    // The directory part ends at the last '/' after translation. Without one, the current
    // directory is listed.
    const size_t slash = translated.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string("./") : translated.substr(0, slash + 1);
    const std::string name_pattern = slash == std::string::npos ? translated : translated.substr(slash + 1);
    // A missing or unreadable directory leaves the list empty, so the call returns -1 with
    // file_error_not_found.
    if (DIR* listing = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const char* found = entry->d_name;
            // Dot-names are the host's hidden files; a ':' or '\' in a name could not
            // be reached again through a DOS-shaped path.
            if (found[0] == '.' || std::strpbrk(found, ":\\") || std::strlen(found) >= find_name_capacity)
                continue;
            if (!wildcard_match(name_pattern.c_str(), found))
                continue;
            struct stat status;
            // stat follows links, so a link to an ordinary file is delivered; directories and
            // devices are not.
            if (::stat((directory + found).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            found_names.emplace_back(found);
        }
        ::closedir(listing);
    }
    // Sorting makes the order independent of how the directory stores its entries.
    std::sort(found_names.begin(), found_names.end());
    return deliver_next(name);
}

int16_t find_next(char* name)
{
    return deliver_next(name);
}

file_call_counts file_counts()
{
    return counts;
}

void file_reset_counts()
{
    counts = {};
}

// 0 turns the fault off. n makes the nth later write or set-length call fail.
void file_fail_change_at(uint64_t n)
{
    change_calls_until_fault = n;
}

// nullptr lifts the refusal.
void file_fail_open_read_of(const char* path)
{
    unopenable_set = path != nullptr;
    unopenable_path = path ? path : "";
}

// 0 turns it off. n makes the nth later close report file_error_other.
void file_fail_close_at(uint64_t n)
{
    close_calls_until_fault = n;
}
