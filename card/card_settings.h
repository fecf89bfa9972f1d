#pragma once
// The host's own settings for the card, taken from the environment as a DOS
// sound card took its own: which card sits on the bus and where, where its sound
// goes, whether its register writes are captured, and whether the run is an
// unattended one that stops by itself.
#include <stdint.h>

#include <functional>
#include <string>

#include "card/board_link.h"
#include "card/card_bus.h"

struct card_settings {
    card_kind card = card_kind::emulated;
    uint16_t port = 0x388;
    link_choice board;
    // VELTO_AUDIO as given; empty when unset.
    std::string audio;
    // VELTO_CAPTURE; empty for no capture.
    std::string capture_path;
    bool unattended = false;
    uint64_t stop_after_ns = 0;
};

// Looks up one environment variable; nullptr when it is not set.
using setting_lookup = std::function<const char*(const char*)>;

// Reads every VELTO_* setting. On a malformed value returns false with a
// one-line message naming the variable and what it accepts.
bool card_settings_read(const setting_lookup& lookup, card_settings& settings, std::string& error);
