// Reading any capture by its content, and writing one without leaving a part behind.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "capture/capture_formats.h"

namespace {

// Takes the text after the last dot, lowercased, or an empty string when there is no dot or the
// last dot sits in a folder name: "dir.v/song" gives "", "A.IMF" gives "imf".
std::string lower_extension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return extension;
}

// A single write may take fewer bytes than asked, so the loop keeps writing the rest; EINTR
// retries, and any other error returns false with errno left for the caller.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace

bool read_capture(const std::string& file_name, std::string_view data, const capture_options& options,
                  chip_script& script, std::string& error)
{
    // Signatures are checked first, and a gzip stream is always inflated and read as VGM. Only
    // IMF, which has no signature, is chosen by extension, and anything unrecognised falls back to
    // the register log reader.
    if (is_gzip(data)) {
        std::string inflated;
        if (!inflate_gzip(file_name, data, inflated, error))
            return false;
        // The offsets of a message about the contents count in the inflated VGM.
        return read_vgm(file_name + " (inflated)", inflated, script, error);
    }
    if (is_vgm(data))
        return read_vgm(file_name, data, script, error);
    if (is_dro(data))
        return read_dro(file_name, data, script, error);
    const std::string extension = lower_extension(file_name);
    if (extension == "imf" || extension == "wlf")
        return read_imf(file_name, data, options.imf_tick_rate, script, error);
    return read_register_log(file_name, data, script, error);
}

// Goes by extension alone, unlike read_capture; ".wlf" and unknown extensions give none.
capture_kind capture_kind_of(const std::string& path)
{
    const std::string extension = lower_extension(path);
    if (extension == "wav")
        return capture_kind::wav;
    if (extension == "vgm")
        return capture_kind::vgm;
    if (extension == "log")
        return capture_kind::register_log;
    if (extension == "dro")
        return capture_kind::dro;
    if (extension == "imf")
        return capture_kind::imf;
    return capture_kind::none;
}

bool same_file(const std::string& first, const std::string& second)
{
    struct stat a {}, b {};
    // Two names are one file when device and inode both match; if either stat fails, the answer is
    // false.
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int create_temporary_beside(const std::string& path, std::string& temporary, std::string& error)
{
    temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = path + ": cannot create the file (" + strerror(errno) + ")";
        return -1;
    }
    // mkstemp makes the file private; a capture is an ordinary file.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old mask is put straight back; with a mask of
    // 022 the file gets 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return fd;
}

bool move_into_place(const std::string& temporary, const std::string& path, std::string& error)
{
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": cannot put the file in place (" + strerror(errno) + ")";
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool write_file_replacing(const std::string& path, std::string_view bytes, const std::string& protect,
                          std::string& error)
{
    // Checked before any temporary file is made, so a refusal leaves nothing behind.
    if (!protect.empty() && same_file(path, protect)) {
        error = path + ": is the input file; not written over";
        return false;
    }
    std::string temporary;
    const int fd = create_temporary_beside(path, temporary, error);
    if (fd < 0)
        return false;
    const bool written = write_all(fd, bytes);
    // errno is saved before close, which may change it; the message uses close's errno only when
    // the write itself succeeded.
    const int write_errno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        error = path + ": cannot write the file (" + strerror(written ? errno : write_errno) + ")";
        unlink(temporary.c_str());
        return false;
    }
    return move_into_place(temporary, path, error);
}
