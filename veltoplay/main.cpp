// veltoplay FILE [OUT.wav]: plays a register log or a VGM file through our
// emulated YM3812, into a WAV file or live through the host's sound output.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/card/audio_out.h"
#include "veltoplay/chip_script.h"
#include "veltoplay/render.h"

namespace {

bool read_whole_file(const char* path, std::string& contents)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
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

int play_live(const chip_script& script)
{
    const char* setting = getenv("VELTO_AUDIO");
    if (setting && strcmp(setting, "none") == 0)
        return 0;
    std::unique_ptr<audio_out> audio = audio_open(setting);
    if (!audio)
        return 1;  // audio_open has said why
    render_script(script, [&](const int16_t* samples, size_t count) { audio->write(samples, count); });
    audio->finish();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: veltoplay FILE [OUT.wav]\n"
                        "  FILE: register log (w RR VV, s N, #) or VGM file\n"
                        "  without OUT.wav the sound goes where VELTO_AUDIO says\n");
        return 2;
    }
    const char* in_path = argv[1];
    std::string contents;
    if (!read_whole_file(in_path, contents)) {
        fprintf(stderr, "veltoplay: cannot read %s: %s\n", in_path, strerror(errno));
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
    return argc == 3 ? render_to_wav(script, argv[2]) : play_live(script);
}
