// veltoplay [--imf-rate HZ] FILE [OUT]: plays a capture (register log, VGM,
// VGZ, DRO or IMF) through our emulated YM3812, into a WAV file or live through
// the host's sound output, or writes it as another kind of capture.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "audio/audio_out.h"
#include "capture/capture_formats.h"
#include "capture/chip_script.h"
#include "capture/render.h"
#include "card/board_card.h"
#include "card/board_list.h"
#include "veltoplay/audition.h"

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

// The WAV is rendered beside OUT and takes its name only when complete.
int render_to_wav(const chip_script& script, const char* out_path)
{
    std::string temporary, error;
    const int fd = create_temporary_beside(out_path, temporary, error);
    if (fd < 0) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    close(fd);
    std::unique_ptr<audio_out> wav = audio_open_wav(temporary.c_str());
    if (wav) {
        render_script(script, [&](const int16_t* samples, size_t count) { wav->write(samples, count); });
        wav->finish();
    }
    // audio_open_wav and the WAV output have said what went wrong.
    if (!wav || wav->failed()) {
        unlink(temporary.c_str());
        return 1;
    }
    if (!move_into_place(temporary, out_path, error)) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// OUT by its extension: a WAV of the sound, or the capture in another format.
int write_output(const chip_script& script, const char* out_path, const capture_options& options)
{
    const capture_kind kind = capture_kind_of(out_path);
    if (kind == capture_kind::wav)
        return render_to_wav(script, out_path);
    std::string image;
    size_t dropped = 0;
    switch (kind) {
    case capture_kind::vgm: image = vgm_image(script); break;
    case capture_kind::register_log: image = register_log_image(script); break;
    case capture_kind::dro: image = dro_image(script, dropped); break;
    case capture_kind::imf: image = imf_image(script, options.imf_tick_rate); break;
    default:
        fprintf(stderr, "veltoplay: %s: unknown kind of output (.wav, .vgm, .log, .dro or .imf)\n",
                file_name_shown(out_path).c_str());
        return 1;
    }
    std::string error;
    if (!write_file_replacing(out_path, image, "", error)) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    if (dropped != 0)
        fprintf(stderr, "veltoplay: %s: %zu writes to registers a DRO capture does not hold (timers, registers "
                        "without effect) left out\n", file_name_shown(out_path).c_str(), dropped);
    return 0;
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
    if (argc >= 2 && audition_wanted(argv[1]))
        return audition_main(argc, argv);
    if (argc == 2 && strcmp(argv[1], "--cards") == 0) {
        board_ports_print(board_ports_list(), stdout);
        return 0;
    }
    // VELTO_CARD may name a real board to play on instead of the emulated chip.
    link_choice board;
    std::string board_error;
    const char* card = getenv("VELTO_CARD");
    const bool on_board = card && link_choice_parse(card, board, board_error);
    if (!board_error.empty()) {
        fprintf(stderr, "veltoplay: %s\n", board_error.c_str());
        return 1;
    }
    capture_options options;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--imf-rate") == 0) {
        char* end = nullptr;
        const unsigned long rate = strtoul(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || rate == 0 || rate > imf_max_tick_rate) {
            fprintf(stderr, "veltoplay: --imf-rate %s: give the IMF tick rate in Hz, 1 to %u\n",
                    file_name_shown(argv[2]).c_str(), imf_max_tick_rate);
            return 2;
        }
        options.imf_tick_rate = static_cast<uint32_t>(rate);
        first = 3;
    }
    const int files = argc - first;
    if (files < 1 || files > 2) {
        fprintf(stderr, "usage: veltoplay [--imf-rate HZ] FILE [OUT] | veltoplay --cards\n"
                        "       veltoplay FILE.INS [OUT.wav] | veltoplay BANK.BNK [NAME] [OUT.wav]\n"
                        "  FILE: a capture of YM3812 writes: VGM or VGZ, DOSBox DRO (v0.1, v2.0),\n"
                        "    IMF (.imf or .wlf; type 0 or 1, ticks at --imf-rate, default 560 Hz),\n"
                        "    or a register log: one command a line,\n"
                        "    w RR VV  writes value VV to register RR, both hexadecimal without 0x\n"
                        "    s N      lets N samples of the chip pass (decimal; 49,716 a second)\n"
                        "    #        starts a comment\n"
                        "  OUT by its extension: .wav the sound; .vgm, .log, .dro or .imf the capture\n"
                        "    in that format (IMF at --imf-rate)\n"
                        "  without OUT the sound goes where VELTO_AUDIO says, or to the board VELTO_CARD names\n"
                        "  --cards lists the boards this machine can reach, with their VELTO_CARD values\n"
                        "  FILE.INS, BANK.BNK: the demo phrase with the instrument, or each of the\n"
                        "    bank's in name order; on a terminal without OUT.wav, the keyboard\n");
        return 2;
    }
    const char* in_path = argv[first];
    const char* audio_setting = getenv("VELTO_AUDIO");
    const char* out_path = files == 2 ? argv[first + 1] : audio_setting;
    if (files == 1 && !(audio_setting && audio_names_wav_file(audio_setting)))
        out_path = nullptr;
    if (out_path && same_file(in_path, out_path)) {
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
    if (!read_capture(in_path, contents, options, script, error)) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    if (!script.warning.empty())
        fprintf(stderr, "veltoplay: %s\n", script.warning.c_str());
    if (files == 1 && on_board)
        return board_play_script(script, board);
    return files == 2 ? write_output(script, argv[first + 1], options) : play_live(script);
}
