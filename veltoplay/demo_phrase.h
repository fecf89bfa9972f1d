#pragma once
// The demo phrase: the same few bars for every instrument, so sounds can be
// compared. The C major scale from middle C (MIDI note 60) up one octave, each
// note 250 ms with 50 ms of silence after it, then the C major triad (60, 64,
// 67) on voices 0 to 2 for one second, then key-off and 500 ms of release.
#include <stddef.h>
#include <stdint.h>

#include <span>

enum class demo_action : uint8_t { note_on, note_off, end };

struct demo_event {
    uint32_t at_ms;  // from the start of the phrase
    demo_action action;
    uint8_t voice;
    uint8_t note;    // MIDI note number, for note_on
};

constexpr uint32_t demo_note_ms = 250;
constexpr uint32_t demo_gap_ms = 50;
constexpr uint32_t demo_chord_ms = 1000;
constexpr uint32_t demo_release_ms = 500;
constexpr uint8_t demo_first_note = 60;
// Voices 0 to 2 carry the phrase (the triad needs three).
constexpr uint8_t demo_voice_count = 3;

// The phrase's events in time order; the last one is the end of the release.
std::span<const demo_event> demo_phrase_events();
uint32_t demo_phrase_length_ms();

// Loads the timbre the way the driver loads any: into each phrase voice, volume full.
void demo_load_timbre(const uint16_t* timbre);
// Carries out one event through the driver.
void demo_carry_out(const demo_event& event);

// Lets the phrase's time pass.
class demo_timeline {
public:
    virtual ~demo_timeline() = default;
    // The phrase starts now.
    virtual void start() = 0;
    // Returns once `ms` from the phrase's start have gone by.
    virtual void wait_until_ms(uint32_t ms) = 0;
};

// The whole phrase with `timbre`, its time kept by `timeline`.
void demo_play(const uint16_t* timbre, demo_timeline& timeline);

// The phrase as a player that is stepped from a program's own loop (the
// keyboard screen plays it while it keeps reading keys).
struct demo_cursor {
    size_t next = 0;
    bool playing = false;
};
void demo_start(demo_cursor& cursor);
// Carries out every event due at `elapsed_ms` from the start; false once the phrase is over.
bool demo_step(demo_cursor& cursor, uint32_t elapsed_ms);
// Silences the phrase's voices and forgets it.
void demo_stop(demo_cursor& cursor);
