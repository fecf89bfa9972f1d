#pragma once
// Work that must be finished on every way out of a program: a normal exit, and
// the signals that end a program (host_ending_signals). A signal only marks
// itself; the program notices it at its next port access, key test or tick read,
// runs the cleanups there (outside the signal handler, so they may do any work)
// and then ends by the same signal, so its exit status tells what stopped it.

#include <signal.h>

// Every signal whose default action ends the program without a core dump and
// that a program may catch; SIGXFSZ is left out, as a write past the file size
// limit then fails with a status the program reports itself when the signal is
// ignored. A signal the program was started with ignored stays ignored.
constexpr int host_ending_signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};

// Installs `handler` for every signal of host_ending_signals that the program
// was not started with ignored.
void host_catch_ending_signals(void (*handler)(int));

// Runs `cleanup` at the way out; the last added runs first. Each runs once.
void host_at_exit(void (*cleanup)());

// The part of the cleanup that is async-signal-safe (restoring the terminal):
// it also runs inside the signal handler, so that it happens even if the program
// never reaches its next check.
void host_set_immediate_cleanup(void (*cleanup)());

// Runs every pending cleanup now (normal end of a program).
void host_run_cleanups();

// Installs the signal handlers (once) and registers the normal-exit path.
void host_watch_fatal_signals();

// When a fatal signal has arrived: runs the cleanups and ends the process by it.
void host_check_fatal_signal();
