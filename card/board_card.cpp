#include "card/board_card.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

namespace {
// A program waiting on the tick counter polls the clock in a tight loop; a
// short rest between looks keeps it from taking a whole core for nothing.
constexpr long poll_rest_ns = 200'000;
}

void board_bus::write(uint16_t port, uint8_t value)
{
    shadow.write(port, value);
    if (port == base_port) {
        address_latch = value;
        return;
    }
    if (port != static_cast<uint16_t>(base_port + 1))
        return;
    if (!pacer.push(shadow.bus_time(), {address_latch, value})) {
        fprintf(stderr, "%s: %s\n", program_invocation_short_name, pacer.failure().c_str());
        exit(1);
    }
    // A full queue held the program back: its bus time moves on with the real
    // time it waited, so the lag of later writes stays within one queue.
    shadow.advance_to(pacer.elapsed_ns());
}

board_card_clock::board_card_clock(card_bus& bus, link_pacer& pacer, bool unattended, uint64_t stop_after_ns)
    : bus(bus), pacer(pacer), unattended_run(unattended), stop_after_ns(stop_after_ns)
{
    if (!unattended)
        start_of_day = host_real_clock().now();
}

uint64_t board_card_clock::now()
{
    return start_of_day + bus.bus_time();
}

void board_card_clock::poll_moment()
{
    // The rest comes first, so that the time the program reads next is the
    // time it wakes at: a write it makes then carries no time lost in the rest.
    const timespec rest{0, poll_rest_ns};
    nanosleep(&rest, nullptr);
    bus.advance_to(pacer.elapsed_ns());
    bus.flush_audio();
}
