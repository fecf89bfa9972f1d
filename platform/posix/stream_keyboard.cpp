#include "platform/posix/stream_keyboard.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/host_clock.h"
#include "platform/posix/host_exit.h"

namespace {
// A terminal sends the bytes of one key together; an ESC left alone this long
// was the Escape key.
constexpr uint64_t escape_settle_ns = 30'000'000;
// How long after the end of the input a program must go on waiting for a key
// before it is told that none can come.
constexpr uint64_t end_notice_delay_ns = 500'000'000;

void sleep_for(int milliseconds)
{
    timespec moment{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    nanosleep(&moment, nullptr);
}

termios saved_terminal;
termios raw_terminal;
volatile sig_atomic_t terminal_changed = 0;

// Sets the terminal's modes also from a background job: with SIGTTOU blocked
// the change is made instead of the job being stopped. Async-signal-safe.
void set_terminal_modes(const termios& modes)
{
    sigset_t hold_back, previous;
    sigemptyset(&hold_back);
    sigaddset(&hold_back, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold_back, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void restore_terminal()
{
    // Runs in the signal handler too.
    if (terminal_changed) {
        set_terminal_modes(saved_terminal);
        terminal_changed = 0;
    }
}

void on_suspend(int);

void watch_suspend()
{
    struct sigaction action {};
    action.sa_handler = on_suspend;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is
// stopped, and the program gets raw input again when it is continued.
void on_suspend(int)
{
    const int saved_errno = errno;
    if (terminal_changed)
        set_terminal_modes(saved_terminal);
    signal(SIGTSTP, SIG_DFL);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP);
    // Continued.
    watch_suspend();
    if (terminal_changed)
        set_terminal_modes(raw_terminal);
    errno = saved_errno;
}

enum class input_kind { stream, terminal, background_terminal };

// Raw, unechoed input from the foreground terminal. Signal keys (Ctrl-C) stay
// signals so the program can always be stopped.
input_kind set_up_terminal()
{
    if (!isatty(STDIN_FILENO))
        return input_kind::stream;
    // A background job that read or set up the terminal would be stopped by the
    // shell: it does without a keyboard.
    if (tcgetpgrp(STDIN_FILENO) != getpgrp())
        return input_kind::background_terminal;
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return input_kind::stream;
    raw_terminal = saved_terminal;
    raw_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    // Enter reads as carriage return, as on a PC keyboard.
    raw_terminal.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
    raw_terminal.c_cc[VMIN] = 1;
    raw_terminal.c_cc[VTIME] = 0;
    host_watch_fatal_signals();
    host_set_immediate_cleanup(restore_terminal);
    host_at_exit(restore_terminal);
    watch_suspend();
    terminal_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_terminal) != 0)
        terminal_changed = 0;
    return input_kind::terminal;
}
}

void stream_keyboard::take_input(int timeout_ms)
{
    if (ended) {
        decoder.settle();
        if (!decoder.key_waiting() && timeout_ms > 0)
            sleep_for(timeout_ms);
        return;
    }
    read_available(timeout_ms);
    // From a pipe or a file the rest of a sequence is there already or not at all.
    while (!terminal && !ended && decoder.sequence_pending()) {
        if (!read_available(0))
            decoder.settle();
    }
    if (ended || (decoder.sequence_pending() && monotonic_ns() - last_input_at >= escape_settle_ns))
        decoder.settle();
}

bool stream_keyboard::read_available(int timeout_ms)
{
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, timeout_ms) <= 0)
        return false;
    if (watched.revents & POLLNVAL) {
        input_has_ended();
        return true;
    }
    uint8_t bytes[64];
    const ssize_t count = ::read(fd, bytes, sizeof bytes);
    if (count > 0) {
        decoder.feed(bytes, static_cast<size_t>(count));
        last_input_at = monotonic_ns();
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
        input_has_ended();
    }
    return true;
}

void stream_keyboard::input_has_ended()
{
    if (!ended)
        ended_at = monotonic_ns();
    ended = true;
}

bool stream_keyboard::key_waiting(int wait_ms)
{
    if (!decoder.key_waiting())
        take_input(wait_ms);
    const bool waiting = decoder.key_waiting();
    // A program still asking for a key a while after the input ended (not one
    // that has just read the input's last keys and is stopping) is told how it
    // is stopped instead.
    if (!waiting && ended && tell_end && !told_end && monotonic_ns() - ended_at >= end_notice_delay_ns) {
        told_end = true;
        fprintf(stderr,
                "%s: standard input has ended, so no key can stop the program; stop it with a signal "
                "(Ctrl-C, or kill %d)\n",
                program_invocation_short_name, static_cast<int>(getpid()));
    }
    return waiting;
}

uint8_t stream_keyboard::read_key()
{
    while (!decoder.key_waiting()) {
        if (ended)
            return key_after_end_of_input;
        host_check_fatal_signal();
        take_input(50);
    }
    return decoder.read_key();
}

stream_keyboard& host_standard_keyboard()
{
    static const input_kind input = set_up_terminal();
    // poll() passes over a negative descriptor: the background job only waits.
    static stream_keyboard keyboard(input == input_kind::background_terminal ? -1 : STDIN_FILENO,
                                    input == input_kind::terminal, true);
    return keyboard;
}
