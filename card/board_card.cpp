#include "card/board_card.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>

#include "platform/posix/host_exit.h"

namespace {
// A program waiting on the tick counter polls the clock in a tight loop; a
// short rest between looks keeps it from taking a whole core for nothing.
constexpr long poll_rest_ns = 200'000;
// A script is handed to the queue only this far ahead of its time, so that a
// signal is acted on within a moment, not after the queue's length.
constexpr uint64_t script_lead_ns = 20'000'000;

void complain(const std::string& message)
{
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
}

// The board a script plays on, for the way out by a signal.
board_link* playing_board = nullptr;
link_pacer* playing_pacer = nullptr;
bool playing_failed = false;

void stop_playing_board()
{
    if (!playing_pacer)
        return;
    playing_pacer->finish();
    std::string error;
    if (playing_pacer->failed()) {
        complain(playing_pacer->failure());
        playing_failed = true;
    } else if (!playing_board->finish(error)) {
        complain(error);
        playing_failed = true;
    }
    playing_pacer = nullptr;
    playing_board = nullptr;
}

void rest(uint64_t nanoseconds)
{
    const timespec wait{static_cast<time_t>(nanoseconds / 1'000'000'000u), static_cast<long>(nanoseconds % 1'000'000'000u)};
    nanosleep(&wait, nullptr);
}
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

int board_play_script(const chip_script& script, const link_choice& choice)
{
    std::string error;
    std::unique_ptr<board_link> board = board_link_open(choice, error);
    if (!board || !board->start(error)) {
        complain(error);
        return 1;
    }
    link_pacer pacer(*board);
    playing_board = board.get();
    playing_pacer = &pacer;
    host_at_exit(stop_playing_board);
    host_watch_fatal_signals();
    pacer.begin();
    uint64_t samples = 0;
    for (const chip_command& command : script.commands) {
        samples += command.wait_samples;
        const uint64_t due = card_time_of_samples(samples);
        while (pacer.elapsed_ns() + script_lead_ns < due) {
            host_check_fatal_signal();
            rest(1'000'000);
        }
        host_check_fatal_signal();
        if (command.write && !pacer.push(due, {command.reg, command.value}))
            break;
    }
    // The script's tail: the last notes sound out before the board is silenced.
    const uint64_t end = card_time_of_samples(script.total_samples);
    while (!pacer.failed() && pacer.elapsed_ns() < end) {
        host_check_fatal_signal();
        rest(1'000'000);
    }
    stop_playing_board();
    return playing_failed ? 1 : 0;
}
