#pragma once
// Turns the bytes a terminal sends into the keys a PC keyboard gives: a plain
// key is its character; a key that a terminal sends as an escape sequence
// (arrows, Home, function keys...) reads as 0 followed by the PC scan code.
#include <stddef.h>
#include <stdint.h>

#include <deque>

class key_decoder {
public:
    void feed(const uint8_t* bytes, size_t count);
    // No more bytes are coming for now (end of input, or the terminal stayed
    // quiet after an ESC): an unfinished sequence is taken as the keys it holds.
    void settle();
    bool key_waiting() const { return !keys.empty(); }
    uint8_t read_key();
    // True when an ESC has arrived whose sequence may still be completing.
    bool sequence_pending() const { return !raw.empty(); }

private:
    void decode(bool settled);

    std::deque<uint8_t> raw;
    std::deque<uint8_t> keys;
};
