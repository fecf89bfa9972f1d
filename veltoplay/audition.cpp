#include "veltoplay/audition.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/fm_driver.h"
#include "audio/audio_out.h"
#include "card/card_bus.h"
#include "card/card_settings.h"
#include "card/machine_open.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/host_exit.h"
#include "platform/machine.h"
#include "capture/capture_formats.h"
#include "capture/chip_script.h"
#include "veltoplay/demo_phrase.h"
#include "veltoplay/instruments.h"
#include "veltoplay/keyboard_screen.h"

namespace {
constexpr uint64_t ns_per_ms = 1'000'000;

// The phrase's time on a bus of our own: the chip renders exactly up to each event.
class bus_timeline final : public demo_timeline {
public:
    explicit bus_timeline(card_bus& bus) : bus(bus) {}
    void start() override { origin = bus.bus_time(); }
    void wait_until_ms(uint32_t ms) override { bus.advance_to(origin + ms * ns_per_ms); }

private:
    card_bus& bus;
    uint64_t origin = 0;
};

// The phrase's time on the card the host opened: its clock follows the sound
// device, the real clock, or the virtual time of an unattended run.
class card_timeline final : public demo_timeline {
public:
    card_timeline() : clock(host_current_clock()) {}
    void start() override { origin = clock.now(); }
    void wait_until_ms(uint32_t ms) override
    {
        const uint64_t due = origin + ms * ns_per_ms;
        for (;;) {
            host_check_fatal_signal();
            clock.poll_moment();
            if (clock.now() >= due)
                return;
            if (!clock.unattended()) {
                const timespec moment{0, static_cast<long>(ns_per_ms)};
                nanosleep(&moment, nullptr);
            }
        }
    }

private:
    host_clock& clock;
    uint64_t origin = 0;
};

void announce(const named_timbre& sound)
{
    printf("%s\n", sound.name.c_str());
    fflush(stdout);
}

// Every phrase in turn into one WAV file, rendered by the emulated chip. The
// WAV is rendered beside OUT and takes its name only when complete.
int render_to_wav(const std::vector<named_timbre>& sounds, bool announced, const char* out_path)
{
    std::string temporary, error;
    const int fd = create_temporary_beside(out_path, temporary, error);
    if (fd < 0) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    close(fd);
    std::unique_ptr<audio_out> wav = audio_open_wav(temporary.c_str());
    if (!wav) {
        unlink(temporary.c_str());
        return 1;  // audio_open_wav has said why
    }
    auto bus = std::make_unique<card_bus>(card_kind::emulated, default_io_port, wav.get(), nullptr);
    io_bus* previous = host_install_bus(bus.get());
    fm_open(default_io_port);
    for (const named_timbre& sound : sounds) {
        if (announced)
            announce(sound);
        bus_timeline timeline(*bus);
        demo_play(sound.values, timeline);
    }
    bus->flush_audio();
    host_install_bus(previous);
    wav->finish();
    // The WAV output has said what went wrong.
    if (wav->failed()) {
        unlink(temporary.c_str());
        return 1;
    }
    if (!move_into_place(temporary, out_path, error)) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The card the environment names, opened and probed for the driver.
bool open_card(uint16_t& port)
{
    card_settings settings;
    std::string error;
    if (!card_settings_read([](const char* name) { return getenv(name); }, settings, error)) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return false;
    }
    if (machine_open() != 0)
        return false;
    port = settings.port;
    if (!fm_open(port)) {
        fprintf(stderr, "veltoplay: no card answers at port %X\n", port);
        machine_close();
        return false;
    }
    return true;
}

void silence_card()
{
    for (uint16_t voice = 0; voice < rhythm_voice_count; ++voice) {
        fm_set_volume(voice, 0);
        fm_note_off(voice);
    }
}

int play_live(const std::vector<named_timbre>& sounds, bool announced)
{
    uint16_t port = 0;
    if (!open_card(port))
        return 1;
    for (const named_timbre& sound : sounds) {
        if (announced)
            announce(sound);
        card_timeline timeline;
        demo_play(sound.values, timeline);
    }
    silence_card();
    machine_close();
    return 0;
}

int play_on_keyboard(const std::string& path, const std::vector<named_timbre>& sounds)
{
    // A key is to be heard at once: the shortest queue on the sound device.
    card_choose_audio_queue(audio_queue::keyboard);
    uint16_t port = 0;
    if (!open_card(port))
        return 1;
    const size_t slash = path.find_last_of('/');
    const int status = keyboard_screen_run(slash == std::string::npos ? path : path.substr(slash + 1), sounds);
    silence_card();
    machine_close();
    return status;
}

std::string head_of(const char* path)
{
    char bytes[16] = {};
    std::ifstream file(path, std::ios::binary);
    file.read(bytes, sizeof bytes);
    return std::string(bytes, static_cast<size_t>(file.gcount()));
}

int usage()
{
    fprintf(stderr, "usage: veltoplay FILE.INS [OUT.wav]\n"
                    "       veltoplay BANK.BNK [NAME] [OUT.wav]\n"
                    "  plays the demo phrase with the instrument, or with each of the bank's in name\n"
                    "  order; on a terminal without OUT.wav, opens the keyboard to play them\n");
    return 2;
}
}

bool audition_wanted(const char* path)
{
    return instrument_kind_of(path, head_of(path)) != instrument_file_kind::other;
}

int audition_main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string path = argv[1];
    const instrument_file_kind kind = instrument_kind_of(path, head_of(argv[1]));
    const char* out_path = nullptr;
    std::string name;
    int next = 2;
    // A bank's NAME never holds a '.', so a lone argument ending in .wav is the output.
    if (kind == instrument_file_kind::bank && (argc == 4 || (argc == 3 && !audio_names_wav_file(argv[2]))))
        name = argv[next++];
    if (next < argc)
        out_path = argv[next++];
    if (next != argc)
        return usage();

    if (out_path && same_file(argv[1], out_path)) {
        fprintf(stderr, "veltoplay: %s is the file being played; give the sound another file\n",
                file_name_shown(out_path).c_str());
        return 1;
    }
    std::vector<named_timbre> sounds;
    std::string error;
    if (!read_instruments(path, kind, name, sounds, error)) {
        fprintf(stderr, "veltoplay: %s\n", error.c_str());
        return 1;
    }
    // A bank heard whole tells which sound is which.
    const bool announced = kind == instrument_file_kind::bank && name.empty();
    if (out_path)
        return render_to_wav(sounds, announced, out_path);
    if (name.empty() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        return play_on_keyboard(path, sounds);
    return play_live(sounds, announced);
}
