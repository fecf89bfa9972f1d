#pragma once
// Grabbing instruments out of captured music: every distinct sound the capture
// keys becomes one instrument. A sound is the operator and channel registers in
// force when a channel is keyed on (rhythm-mode drums apart, by their key bits
// in 0xBD). Sounds that differ only in the attenuation of the operators that
// are heard are one instrument played at different volumes: they are merged,
// and the instrument keeps the loudest attenuation seen, the nearest to the
// sound as defined, since a volume only ever attenuates.
#include <stdint.h>

#include <string>
#include <vector>

#include "capture/chip_script.h"
#include "formats/instrument.h"

struct grabbed_instrument {
    // Named GRAB001, GRAB002, ... in order of first use; a rhythm-mode drum
    // has its drum set, and a single-operator drum its operator in the
    // modulator's place (where the driver loads a drum's timbre from).
    instrument sound;
    uint64_t first_keyed = 0; // chip samples from the start of the capture
    uint8_t first_channel = 0;
    uint32_t key_ons = 0;
};

// At most this many distinct sounds (the names keep to 8 characters).
constexpr size_t grab_max_instruments = 9999;

// false and `error` when the capture holds more distinct sounds than that.
bool grab_instruments(const chip_script& script, std::vector<grabbed_instrument>& grabbed, std::string& error);

// One line for a listing: the name, melodic or which drum, where it was first
// keyed and how often.
std::string grab_listing_line(const grabbed_instrument& grabbed);
