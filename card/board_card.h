#pragma once
// The card when a real board plays: our emulated chip stays on the bus as the
// board's shadow (it answers the status reads, timers included, which no board
// can return, and its sound can still be heard), and every register write also
// leaves for the board through the pacing queue, at its bus time.
#include <stdint.h>

#include "capture/chip_script.h"
#include "card/board_link.h"
#include "card/link_pacer.h"
#include "card/card_bus.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/io_bus.h"

class board_bus final : public io_bus {
public:
    board_bus(card_bus& shadow, link_pacer& pacer, uint16_t base_port)
        : shadow(shadow), pacer(pacer), base_port(base_port)
    {
    }

    void write(uint16_t port, uint8_t value) override;
    uint8_t read(uint16_t port) override { return shadow.read(port); }

private:
    card_bus& shadow;
    link_pacer& pacer;
    uint16_t base_port;
    uint8_t address_latch = 0;
};

// The board paces the run as a live sound device does: the bus time, and with
// it the tick counter, follows the real time since the queue began. An
// unattended run keeps its midnight start and its stop time, on the real clock.
class board_card_clock final : public host_clock {
public:
    board_card_clock(card_bus& bus, link_pacer& pacer, bool unattended, uint64_t stop_after_ns);
    uint64_t now() override;
    void poll_moment() override;
    bool unattended() const override { return unattended_run; }
    bool time_is_up() override { return unattended_run && bus.bus_time() >= stop_after_ns; }

private:
    card_bus& bus;
    link_pacer& pacer;
    bool unattended_run;
    uint64_t stop_after_ns;
    uint64_t start_of_day = 0;
};

// Plays a capture or register log on a board: each write leaves at its time on
// the real clock; at the end, and on SIGINT, SIGTERM or SIGHUP, the board is
// silenced and reset. Returns the program's exit status; messages name the
// device and the reason.
int board_play_script(const chip_script& script, const link_choice& choice);
