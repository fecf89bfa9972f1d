// Captures of music as toneconv's input: the instruments a capture plays,
// grabbed from its register stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "capture/capture_formats.h"
#include "capture/grab.h"
#include "toneconv/toneconv.h"

namespace {
// As veltoplay: far above two hours of any capture.
constexpr size_t largest_capture = size_t{64} << 20;

// The lowercased text after the last dot, or empty when there is no dot or the dot sits in a
// folder name: "Song.VGZ" gives "vgz", while "dir.v/song" and "song." give "".
std::string lower_extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool read_bounded(const std::string& path, std::string& contents, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = file_name_shown(path) + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Opening a folder read-only succeeds, so it is fstat that catches a folder; if fstat itself
    // fails, the read goes on.
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = file_name_shown(path) + ": is a folder";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // The size is checked before each append: a capture of exactly 64 MiB is read, and one
        // byte more is refused. Every exit closes the descriptor.
        if (got < 0 || contents.size() + static_cast<size_t>(got > 0 ? got : 0) > largest_capture) {
            error = file_name_shown(path) + (got < 0 ? ": cannot be read: " + std::string(std::strerror(errno))
                                                     : ": larger than toneconv reads (64 MiB)");
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        contents.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return true;
}
}

bool accepts_capture(const std::string& path)
{
    const std::string extension = lower_extension(path);
    for (const char* known : {"vgm", "vgz", "dro", "imf", "wlf", "log"})
        if (extension == known)
            return true;
    return false;
}

input_result read_capture_file(const std::string& path)
{
    input_result result;
    std::string contents;
    if (!read_bounded(path, contents, result.error))
        return result;
    chip_script script;
    if (!read_capture(path, contents, capture_options{}, script, result.error))
        return result;
    // Once parsed, the text is no longer used by the grab step.
    contents.clear();
    std::vector<grabbed_instrument> grabbed;
    std::string error;
    if (!grab_instruments(script, grabbed, error)) {
        result.error = file_name_shown(path) + ": " + error;
        return result;
    }
    // The capture's warning is listed ahead of the grabbed instruments.
    if (!script.warning.empty())
        result.listing.push_back(script.warning);
    for (grabbed_instrument& g : grabbed) {
        result.listing.push_back(grab_listing_line(g));
        result.set.instruments.push_back(std::move(g.sound));
    }
    // When no key-on is found, the listing lines have already been added, but the result is not
    // ok.
    if (grabbed.empty()) {
        result.error = file_name_shown(path) + ": no key-on in the capture: no instrument to grab";
        return result;
    }
    result.ok = true;
    return result;
}
