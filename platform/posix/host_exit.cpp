#include "platform/posix/host_exit.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>

namespace {
constexpr int max_cleanups = 8;

void (*cleanups[max_cleanups])();
int cleanup_count = 0;
bool watching = false;

volatile sig_atomic_t pending_signal = 0;

// Cleanups that must happen at once, even if the program never reaches its next
// check: restoring the terminal is async-signal-safe and is done in the handler.
std::atomic<void (*)()> immediate_cleanup{nullptr};

void on_fatal_signal(int signal_number)
{
    if (pending_signal != 0) {
        // A second signal while the first is still unhandled: the program is stuck
        // somewhere without checks; give up on the orderly way.
        if (auto immediate = immediate_cleanup.load())
            immediate();
        ::signal(signal_number, SIG_DFL);
        ::raise(signal_number);
        return;
    }
    pending_signal = signal_number;
    if (auto immediate = immediate_cleanup.load())
        immediate();
}
}

void host_at_exit(void (*cleanup)())
{
    for (int i = 0; i < cleanup_count; ++i)
        if (cleanups[i] == cleanup)
            return;
    if (cleanup_count < max_cleanups)
        cleanups[cleanup_count++] = cleanup;
}

void host_set_immediate_cleanup(void (*cleanup)())
{
    immediate_cleanup.store(cleanup);
}

void host_run_cleanups()
{
    while (cleanup_count > 0) {
        void (*cleanup)() = cleanups[--cleanup_count];
        cleanup();
    }
}

void host_watch_fatal_signals()
{
    if (watching)
        return;
    watching = true;
    std::atexit(host_run_cleanups);
    host_catch_ending_signals(on_fatal_signal);
}

void host_catch_ending_signals(void (*handler)(int))
{
    for (int signal_number : host_ending_signals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a wait in poll() returns at once so the signal is seen.
        action.sa_flags = 0;
        sigaction(signal_number, &action, nullptr);
    }
}

void host_check_fatal_signal()
{
    const int signal_number = pending_signal;
    if (signal_number == 0)
        return;
    host_run_cleanups();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal_number);
    ::_Exit(128 + signal_number);
}
