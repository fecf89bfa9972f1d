// The file services on a POSIX host. Paths arrive DOS-shaped: a leading letter
// and ':' name a drive, which on the host is the current directory's, and '\'
// separates directories like '/'.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/file_watch.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/host_exit.h"

namespace {
uint16_t last_error = file_error_none;
int last_errno = 0;
// How long file_lock waits for another run to finish with a file.
constexpr uint32_t lock_wait_ms = 10'000;
int lock_descriptor = -1;
// Working copies are named after this and the owner's process id.
constexpr char sibling_prefix[] = ".velto-work-";
file_watch* watch = nullptr;

int16_t fail_with(int error_number)
{
    last_errno = error_number;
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

bool has_drive(const char* path)
{
    const char letter = static_cast<char>(path[0] | 0x20);
    return letter >= 'a' && letter <= 'z' && path[1] == ':';
}

std::string host_path(const char* path)
{
    std::string translated(has_drive(path) ? path + 2 : path);
    std::replace(translated.begin(), translated.end(), '\\', '/');
    return translated;
}

// The directory part of a host path: up to and including its last '/', empty
// for a bare name.
std::string directory_of(const std::string& host)
{
    const size_t slash = host.rfind('/');
    return slash == std::string::npos ? std::string() : host.substr(0, slash + 1);
}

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

int16_t open_with(const char* path, int flags)
{
    int descriptor;
    do
        descriptor = ::open(host_path(path).c_str(), flags | O_CLOEXEC, 0666);
    while (descriptor < 0 && errno == EINTR);
    return handle_from(descriptor);
}

int16_t create_exclusive(const char* path, int access, uint8_t* exists)
{
    const int16_t handle = open_with(path, access | O_CREAT | O_EXCL);
    if (exists)
        *exists = handle < 0 && last_error == file_error_exists;
    return handle;
}

bool letters_match(char pattern_char, char name_char)
{
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; };
    return fold(pattern_char) == fold(name_char);
}

// '*' takes any run of characters (also none), '?' exactly one.
bool wildcard_match(const char* pattern, const char* name)
{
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
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// The file a link leads to (the path itself when it is no link, or a link that
// leads nowhere).
std::string followed(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Files that go when a signal stops the program, each as it was when named.
struct removal {
    char path[PATH_MAX];
    dev_t device;
    ino_t inode;
    volatile sig_atomic_t used;
};
removal removals[2];

void remove_and_end(int signal_number)
{
    for (removal& slot : removals) {
        struct stat status;
        if (slot.used && ::lstat(slot.path, &status) == 0 && status.st_dev == slot.device &&
            status.st_ino == slot.inode)
            ::unlink(slot.path);
        slot.used = 0;
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Working copies left by runs that were killed outright (their process is
// gone) are removed; a live run's copy is never touched.
void remove_stale_siblings(const std::string& directory)
{
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!listing)
        return;
    const size_t prefix_length = sizeof sibling_prefix - 1;
    while (const dirent* entry = ::readdir(listing)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, sibling_prefix, prefix_length) != 0)
            continue;
        char* rest = nullptr;
        errno = 0;
        const long owner = std::strtol(name + prefix_length, &rest, 10);
        if (errno != 0 || rest == name + prefix_length || *rest != '-' || owner <= 0 || owner > INT_MAX)
            continue;
        const char* serial = rest + 1;
        if (*serial == '\0' || std::strspn(serial, "0123456789") != std::strlen(serial))
            continue;
        if (static_cast<pid_t>(owner) == ::getpid() || ::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH)
            continue;
        const std::string stale = directory + name;
        struct stat status;
        if (::lstat(stale.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            ::unlink(stale.c_str());
    }
    ::closedir(listing);
}

std::vector<std::string> found_names;
size_t next_found = 0;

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
    if (watch && watch->open_read_fails(path))
        return fail_with(EACCES);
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

uint16_t file_read(int16_t handle, void* buffer, uint16_t count)
{
    if (watch)
        watch->on_read();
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
    uint16_t wanted = count;
    const bool faulty = watch && watch->write_fails();
    if (faulty)
        wanted = count / 2;
    uint16_t done = 0;
    while (done < wanted) {
        const ssize_t put = ::write(handle, static_cast<const char*>(buffer) + done, wanted - done);
        if (put < 0 && errno == EINTR)
            continue;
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
    if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > UINT32_MAX)
        return fail_with(EFBIG);
    *length = static_cast<uint32_t>(status.st_size);
    return 0;
}

int16_t file_set_length(int16_t handle, uint32_t length)
{
    if (watch && watch->set_length_fails())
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
    if (watch && watch->close_fails())
        return fail_with(EIO);
    return 0;
}

int16_t file_delete(const char* path)
{
    file_keep(path);
    return ::unlink(host_path(path).c_str()) == 0 ? 0 : file_failed;
}

int16_t file_replace(const char* source, const char* target)
{
    file_keep(source);
    const std::string from = host_path(source);
    // A link is kept: the file it leads to is the one replaced.
    const std::string to = followed(host_path(target));
    // The file taking the place keeps the permissions of the one it replaces.
    struct stat replaced;
    if (::stat(to.c_str(), &replaced) == 0)
        ::chmod(from.c_str(), replaced.st_mode & 07777);
    // rename swaps the whole file in at once: a reader sees the old or the new bank, never a mix.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail_with(errno);
    return 0;
}

int16_t file_name_free(const char* path)
{
    struct stat status;
    if (::lstat(host_path(path).c_str(), &status) == 0)
        return fail_with(EEXIST);
    if (errno == ENOENT || errno == ENOTDIR)
        return 0;
    return fail_with(errno);
}

int16_t file_move_to_free_name(const char* source, const char* target)
{
    file_keep(source);
    const std::string from = host_path(source);
    const std::string to = host_path(target);
    // Never over a file another program put there meanwhile: the move fails instead.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return fail_with(errno);
    // A file system without that kind of rename: a second name, made only
    // where none exists, then the first name goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail_with(errno);
    ::unlink(from.c_str());
    return 0;
}

int16_t file_create_sibling(const char* path, char* sibling_path, uint16_t capacity)
{
    // Beside the file a link leads to, so that it can take that file's place.
    const std::string directory = directory_of(followed(host_path(path)));
    remove_stale_siblings(directory);
    static unsigned serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A dot-name keeps the working copy out of the directory search.
        const std::string candidate =
            directory + sibling_prefix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        if (candidate.size() + 1 > capacity) {
            last_error = file_error_other;
            return file_failed;
        }
        uint8_t exists = 0;
        const int16_t handle = file_create_new(candidate.c_str(), &exists);
        if (handle >= 0) {
            std::memcpy(sibling_path, candidate.c_str(), candidate.size() + 1);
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
    return std::strerror(last_errno);
}

uint8_t file_is_path_separator(char c)
{
    return c == '/' || c == '\\';
}

uint16_t file_directory_length(const char* path)
{
    size_t length = has_drive(path) ? 2 : 0;
    for (size_t i = length; path[i]; ++i)
        if (file_is_path_separator(path[i]))
            length = i + 1;
    return length > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(length);
}

int16_t file_lock(const char* path)
{
    file_unlock();
    const std::string host = host_path(path);
    const uint64_t deadline = monotonic_ns() + (watch ? watch->lock_wait_ms(lock_wait_ms) : lock_wait_ms) * 1'000'000ull;
    for (;;) {
        const int descriptor = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            return 0;
        while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || monotonic_ns() >= deadline) {
                const int cause = errno;
                ::close(descriptor);
                if (cause != EWOULDBLOCK && cause != EINTR)
                    return 0;  // a file system without locks: nothing to hold
                return fail_with(EWOULDBLOCK);
            }
            const timespec pause{0, 20'000'000};
            nanosleep(&pause, nullptr);
        }
        // The run that held it may have put a new file in its place: hold that one.
        struct stat held, named;
        if (::fstat(descriptor, &held) == 0 && ::stat(host.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock_descriptor = descriptor;
            return 0;
        }
        ::close(descriptor);
    }
}

void file_unlock()
{
    if (lock_descriptor >= 0)
        ::close(lock_descriptor);
    lock_descriptor = -1;
}

void file_remove_if_stopped(const char* path)
{
    const std::string host = host_path(path);
    struct stat status;
    if (host.size() >= PATH_MAX || ::lstat(host.c_str(), &status) != 0)
        return;
    for (removal& slot : removals) {
        if (slot.used)
            continue;
        std::memcpy(slot.path, host.c_str(), host.size() + 1);
        slot.device = status.st_dev;
        slot.inode = status.st_ino;
        slot.used = 1;
        break;
    }
    static bool catching = false;
    if (!catching) {
        catching = true;
        host_catch_ending_signals(remove_and_end);
    }
}

void file_keep(const char* path)
{
    const std::string host = host_path(path);
    for (removal& slot : removals)
        if (slot.used && host == slot.path)
            slot.used = 0;
}

int16_t find_first(const char* pattern, char* name)
{
    found_names.clear();
    next_found = 0;
    const std::string translated = host_path(pattern);
    const std::string directory = directory_of(translated);
    const std::string name_pattern = translated.substr(directory.size());
    if (DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const char* found = entry->d_name;
            // Dot-names are the host's hidden files. A name holding ':' or '\'
            // is delivered all the same: the caller says why it cannot take it.
            if (found[0] == '.' || std::strlen(found) >= find_name_capacity)
                continue;
            if (!wildcard_match(name_pattern.c_str(), found))
                continue;
            struct stat status;
            if (::stat((directory + found).c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            found_names.emplace_back(found);
        }
        ::closedir(listing);
    }
    std::sort(found_names.begin(), found_names.end());
    return deliver_next(name);
}

int16_t find_next(char* name)
{
    return deliver_next(name);
}

file_watch* host_install_file_watch(file_watch* installed)
{
    file_watch* previous = watch;
    watch = installed;
    return previous;
}
