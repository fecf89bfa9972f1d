#pragma once
// Work that must be finished on every way out of a program: a normal exit, and
// the fatal signals SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE. A signal only marks
// itself; the program notices it at its next port access, key test or tick read,
// runs the cleanups there (outside the signal handler, so they may do any work)
// and then ends by the same signal, so its exit status tells what stopped it.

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

// True once a fatal signal has arrived and not yet been acted on.
bool host_fatal_signal_pending();
