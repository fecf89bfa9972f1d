// machine_open and machine_close on the host: the card the environment asks for,
// installed on the I/O bus, with its sound, its capture and its clock.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "audio/audio_out.h"
#include "capture/vgm_writer.h"
#include "card/board_card.h"
#include "card/board_link.h"
#include "card/card_bus.h"
#include "card/card_clock.h"
#include "card/card_settings.h"
#include "card/link_pacer.h"
#include "card/machine_open.h"
#include "platform/machine.h"
#include "platform/posix/host_exit.h"
#include "platform/posix/host_machine.h"

namespace {
// Members are destroyed in reverse order, so board_front and pacer go before the board link and
// bus they refer to.
struct host_card {
    card_settings settings;
    std::unique_ptr<audio_out> audio;
    vgm_writer capture;
    std::unique_ptr<card_bus> bus;
    std::unique_ptr<host_clock> clock;
    // A real board: its link, the queue that paces it, and the bus front that
    // feeds it next to the shadow chip.
    std::unique_ptr<board_link> board;
    std::unique_ptr<link_pacer> pacer;
    std::unique_ptr<board_bus> board_front;
};

// The single open card, or null; close_card() clears it before tearing the card down.
host_card* open_card = nullptr;
// Set before machine_open(); it picks the audio queue and the live clock's lead.
audio_queue chosen_queue = audio_queue::song;

void complain(const std::string& message)
{
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
}

// 0, or 1 when the sound file or the capture could not be completed.
int close_card()
{
    // A second close, such as the at-exit one after machine_close(), does nothing and reports 0.
    if (!open_card)
        return 0;
    host_card* card = open_card;
    open_card = nullptr;
    // The card is uninstalled from the host first, so the installed bus and clock never point into
    // a card being torn down.
    host_install_bus(nullptr);
    host_install_clock(nullptr);
    bool board_failed = false;
    if (card->pacer) {
        // What is queued still goes out, then the board is silenced and reset.
        card->pacer->finish();
        std::string error;
        // finish() on the board runs only while the link still works, and either failure makes the
        // close report 1.
        board_failed = card->pacer->failed();
        if (!board_failed && !card->board->finish(error)) {
            complain(error);
            board_failed = true;
        }
    }
    // Pending audio is flushed before the sound output finishes, and the capture is closed at the
    // final bus time.
    card->bus->flush_audio();
    if (card->audio)
        card->audio->finish();
    card->capture.finish(card->bus->bus_time());
    const bool incomplete = (card->audio && card->audio->failed()) || card->capture.incomplete() || board_failed;
    delete card;
    return incomplete ? 1 : 0;
}

void close_card_at_exit()
{
    close_card();
}

// Why no card answered, as far as the host's settings tell.
void tell_where_the_card_is(uint16_t port)
{
    // The hint speaks only while a card is open, and says nothing when the card's port matches the
    // one probed.
    if (!open_card)
        return;
    const card_settings& settings = open_card->settings;
    if (settings.card == card_kind::none) {
        complain("VELTO_CARD=none: no card sits on the bus");
    } else if (settings.port != port) {
        const std::string card = settings.card == card_kind::emulated ? "emulated card"
                                 : settings.card == card_kind::board
                                     ? std::string(link_kind_name(settings.board.kind)) + " board's shadow chip"
                                     : "hardware card";
        char message[200];
        snprintf(message, sizeof message,
                 "the %s sits at port %X (VELTO_CARD_PORT), not at %X where this run looked for it", card.c_str(),
                 settings.port, port);
        complain(message);
    }
}
}

void card_choose_audio_queue(audio_queue queue)
{
    chosen_queue = queue;
}

int machine_open()
{
    // Opening again keeps the first card and succeeds.
    if (open_card)
        return 0;
    auto card = std::make_unique<host_card>();
    std::string error;
    // Settings come from the environment; on every early return below, the unique_ptr frees the
    // partial card and open_card stays null.
    if (!card_settings_read([](const char* name) { return getenv(name); }, card->settings, error)) {
        complain(error);
        return 1;
    }
    const card_settings& settings = card->settings;

    if (settings.card == card_kind::hardware) {
        char message[200];
        if (!card_hardware_grant(settings.port, message, sizeof message)) {
            complain(message);
            return 1;
        }
    }
    if (settings.card == card_kind::board) {
        card->board = board_link_open(settings.board, error);
        // start() is tried only on a link that opened; either failure leaves its reason in
        // `error`.
        if (!card->board || !card->board->start(error)) {
            complain(error);
            return 1;
        }
        fprintf(stderr,
                "%s: VELTO_CARD=%s:%s cannot be read back: our emulated chip follows every write and answers "
                "the status reads, so the card test checks the link, not the board's chip\n",
                program_invocation_short_name, link_kind_name(settings.board.kind), settings.board.device.c_str());
    }
    // Only the emulated card has sound of the host's making; next to a board it
    // is heard only when asked for.
    if (settings.card == card_kind::emulated || (settings.card == card_kind::board && !settings.audio.empty())) {
        card->audio = audio_open(settings.audio.c_str(), chosen_queue);
        // A missing audio output stops the open only when audio_setting_failed() says so;
        // otherwise the card runs silent.
        if (!card->audio && audio_setting_failed())
            return 1;
    }
    if (!settings.capture_path.empty() && !card->capture.open(settings.capture_path, error)) {
        complain(error);
        return 1;
    }

    // The bus gets the capture writer only when a capture file was opened.
    card->bus = std::make_unique<card_bus>(settings.card, settings.port, card->audio.get(),
                                           card->capture.is_open() ? &card->capture : nullptr);
    if (settings.card == card_kind::board) {
        // The pacer begins before the bus front and clock exist, so its bus time 0 comes before
        // any write can be pushed.
        card->pacer = std::make_unique<link_pacer>(*card->board);
        card->pacer->begin();
        card->board_front = std::make_unique<board_bus>(*card->bus, *card->pacer, settings.port);
        card->clock = std::make_unique<board_card_clock>(*card->bus, *card->pacer, settings.unattended,
                                                         settings.stop_after_ns);
    } else if (settings.unattended)
        card->clock = std::make_unique<virtual_card_clock>(*card->bus, settings.stop_after_ns);
    else if (card->audio && card->audio->live())
        card->clock = std::make_unique<live_card_clock>(*card->bus, *card->audio, live_lead_ns(chosen_queue));
    else
        card->clock = std::make_unique<real_time_card_clock>(*card->bus);

    // Ownership passes to open_card only after every step has succeeded.
    open_card = card.release();
    // With a board, its front is installed in place of the plain bus so that writes reach the
    // board as well as the shadow chip.
    host_install_bus(open_card->board_front ? static_cast<io_bus*>(open_card->board_front.get())
                                            : open_card->bus.get());
    host_install_clock(open_card->clock.get());
    // This closes the card at exit when the program has not called machine_close().
    host_at_exit(close_card_at_exit);
    host_install_card_hint(tell_where_the_card_is);
    host_watch_fatal_signals();
    return 0;
}

int machine_close()
{
    return close_card();
}

