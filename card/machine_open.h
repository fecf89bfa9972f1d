#pragma once
// The host's card, as machine_open sets it up: what a program may choose
// about it beforehand.
#include "audio/audio_out.h"

// How much sound the live device keeps queued, and so how far ahead of it the
// chip renders: songs by default; a keyboard asks for its notes to be heard at
// once. Takes effect at the next machine_open.
void card_choose_audio_queue(audio_queue queue);
