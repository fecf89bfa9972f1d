// veltoplay FILE [OUT.wav]: plays a register log or a VGM file through our
// emulated YM3812, into a WAV file or live through the host's sound output.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "audio/audio_out.h"
#include "capture/chip_script.h"
#include "capture/render.h"

namespace {

// The largest file taken in: far above two hours of any capture, far below what
// would exhaust the memory of a small machine.
constexpr size_t largest_input = 64u << 20;

// Reads the whole file, from a pipe as well; a folder, a read error or a file
// larger than largest_input ends with a message in `error`.
bool read_whole_file(const char* path, std::string& contents, std::string& error)
{
    const std::string shown = file_name_shown(path);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + shown + ": " + strerror(errno);
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        error = shown + " is a folder, not a register log or VGM file";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + shown + ": " + strerror(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        if (contents.size() + static_cast<size_t>(got) > largest_input) {
            error = shown + " is larger than " + std::to_string(largest_input >> 20) +
                    " MiB, more than any register log or VGM file this player takes";
            close(fd);
            return false;
        }
        contents.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// True when `output` names the file `input` is (the same path, a link, or a
// second name of it): writing there would destroy what is being played.
bool is_the_input(const char* input, const char* output)
{
    struct stat in_status, out_status;
    if (stat(input, &in_status) != 0 || stat(output, &out_status) != 0)
        return false;
    return in_status.st_dev == out_status.st_dev && in_status.st_ino == out_status.st_ino;
}

int render_to_wav(const chip_script& script, const char* out_path)
{
    std::unique_ptr<audio_out> wav = audio_open_wav(out_path);
    if (!wav)
        return 1;  // audio_open_wav has said why
    render_script(script, [&](const int16_t* samples, size_t count) { wav->write(samples, count); });
    wav->finish();
    return wav->failed() ? 1 : 0;
}

// The same rule as the card's: "none", or no device where none was asked for
// by name, plays silently and is no failure; a device or file that was asked
// for and cannot be had is (audio_open has said why).
int play_live(const chip_script& script)
{
    std::unique_ptr<audio_out> audio = audio_open(getenv("VELTO_AUDIO"));
    if (!audio)
        return audio_setting_failed() ? 1 : 0;
    render_script(script, [&](const int16_t* samples, size_t count) { audio->write(samples, count); });
    audio->finish();
    return audio->failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: veltoplay FILE [OUT.wav]\n"
                        "  FILE: a VGM file of YM3812 writes, or a register log: one command a line,\n"
                        "    w RR VV  writes value VV to register RR, both hexadecimal without 0x\n"
                        "    s N      lets N samples of the chip pass (decimal; 49,716 a second)\n"
                        "    #        starts a comment\n"
                        "  without OUT.wav the sound goes where VELTO_AUDIO says\n");
        return 2;
    }
    const char* in_path = argv[1];
    const char* audio_setting = getenv("VELTO_AUDIO");
    const char* out_path = argc == 3 ? argv[2] : audio_setting;
    if (argc == 2 && !(audio_setting && audio_names_wav_file(audio_setting)))
        out_path = nullptr;
    if (out_path && is_the_input(in_path, out_path)) {
        fprintf(stderr, "veltoplay: %s is the file being played; give the sound another file\n",
                file_name_shown(out_path).c_str());
        return 1;
    }
    std::string contents;
    std::string read_error;
    if (!read_whole_file(in_path, contents, read_error)) {
        fprintf(stderr, "veltoplay: %s\n", read_error.c_str());
        return 1;
    }
    chip_script script;
    std::string error;
    const bool ok = is_vgm(contents) ? read_vgm(in_path, contents, script, error)
                                     : read_register_log(in_path, contents, script, error);
    if (!ok) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    if (!script.warning.empty())
        fprintf(stderr, "veltoplay: %s\n", script.warning.c_str());
    return argc == 3 ? render_to_wav(script, argv[2]) : play_live(script);
}
