#pragma once
// The keyboard behind standard input. On a terminal the input is switched to
// raw, unechoed bytes when the keyboard is first used, and switched back on every
// way out; elsewhere (a pipe, a file) each byte is a key and the end of the input
// means no key is waiting, ever after.
#include <stdint.h>

#include "platform/posix/key_decoder.h"

// What a key read gives when the input has ended and no key will come: the
// end-of-file character.
constexpr uint8_t key_after_end_of_input = 0x1A;

class stream_keyboard {
public:
    // `tell_end`: when the input ends, say on standard error that no key can
    // come any more and how the program is stopped instead.
    stream_keyboard(int fd, bool terminal, bool tell_end = false) : fd(fd), terminal(terminal), tell_end(tell_end) {}

    // True when a key is waiting. When none is, it waits up to `wait_ms` for one
    // (returning as soon as one comes), so that a program polling it does not
    // spin a core.
    bool key_waiting(int wait_ms = 1);
    // The next key; waits for it. After the end of the input, key_after_end_of_input.
    uint8_t read_key();
    bool input_ended() const { return ended; }

private:
    void take_input(int timeout_ms);
    // Reads what the input holds, waiting up to `timeout_ms` for it; false when
    // nothing came.
    bool read_available(int timeout_ms);
    void input_has_ended();

    int fd;
    bool terminal;
    bool tell_end;
    bool ended = false;
    bool told_end = false;
    uint64_t ended_at = 0;
    uint64_t last_input_at = 0;
    key_decoder decoder;
};

// The keyboard of standard input; the terminal is set up at the first call.
stream_keyboard& host_standard_keyboard();
