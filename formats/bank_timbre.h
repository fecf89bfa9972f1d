#pragma once
// Our bank's timbre entry (prefix bytes, then each operator's 13 parameter
// values and the two waveforms) turned into the register values the driver
// writes for it at full volume, and back.
#include <cstdint>

#include "formats/instrument.h"

// The registers the driver composes from the entry: fields cut to their width,
// flags set when nonzero, feedback and connection from the modulator, the
// waveform cut to its two bits.
fm_voice voice_from_timbre_entry(const uint8_t* entry);

// The entry for a voice: zero prefix, the carrier's feedback and connection
// copies equal to the modulator's, waveforms 0-3. Register bits that a
// parameter cannot carry (C0 bits 7-4, E0 bits 7-2) are not kept.
void timbre_entry_from_voice(const fm_voice& voice, uint8_t* entry);
