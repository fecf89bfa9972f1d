#pragma once
// The song veltotest plays: a song image the player reads in place.
#include <stdint.h>

constexpr uint16_t builtin_song_length = 1359;
extern const uint8_t builtin_song[builtin_song_length];
