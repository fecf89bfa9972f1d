#pragma once
// Song player: plays a Standard MIDI File image (first track only) in place
// through the FM driver, one time step per song_step, looping at the first
// note-on. All state is module-level: one song at a time.
//
// Every byte of the image is read through one bounds-checked reader. A song that
// would make the player read outside its image, that ends its track before any
// note-on on a channel 0 to 10, that holds a status the player has no length
// for, or whose loop takes no time at all is stopped: `playing` drops to 0, no
// further event is carried out and song_step returns without waiting.
#include <stdint.h>

// MIDI channels 0 to 10 reach the driver's voices 0 to 10; 11 to 15 are ignored.
constexpr uint8_t song_voice_count = 11;
// The read position is a 16-bit offset, so an image holds at most this many bytes.
constexpr uint32_t song_max_length = 65536;

// 1 from song_play until song_stop, or until the song stops itself.
extern uint8_t playing;
// Per voice 0 to 10: the volume last sent to the driver; 0 when none is known.
extern uint16_t channel_level[song_voice_count];
// The next byte of the image to read.
extern uint16_t read_position;
// The last status byte read; 0x2F once the end of the track has been read.
extern uint8_t running_status;
// The division of the song header.
extern uint16_t ticks_per_quarter;
// Running status and read position of the first note-on; loop_status 0 while unset.
extern uint8_t loop_status;
extern uint16_t loop_position;
// Data bytes of a channel message, indexed by bits 4 to 6 of its status.
extern const uint8_t channel_data_length[7];

// For the caller. `song` is the image and `length` its size in bytes; the image
// is read in place and must stay put while it plays. A length above
// song_max_length counts as song_max_length.
void song_play(const uint8_t* song, uint32_t length);
void song_start(const uint8_t* song, uint32_t length);
void song_step();
void song_stop();

// Inside the engine; each works at read_position.
uint32_t song_read_varlen();
uint32_t song_next_delta();
void song_channel_event(uint8_t status);
void song_note_on(uint8_t voice, uint8_t note, uint8_t velocity);
void song_meta_event();
// `data` is the image offset of the byte after the event type (data byte 5).
void song_maker_event(uint16_t type, uint32_t data);
void song_sysex_event();
void song_wait(uint16_t ticks);
