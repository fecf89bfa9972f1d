/*
 * Builds the demo phrase's event table at compile time and plays it through the driver in two
 * ways. demo_play runs the whole phrase at once, pacing each event by a demo_timeline. The cursor
 * functions step through the same table from a caller's own loop: demo_start rewinds, demo_step
 * carries out each event already due, and demo_stop keys off the phrase voices while the phrase is
 * still playing.
 */
#include "veltoplay/demo_phrase.h"

#include <array>

#include "driver/fm_driver.h"

namespace {
// Semitones of the major scale above its key note, up to the octave.
constexpr uint8_t major_scale[] = {0, 2, 4, 5, 7, 9, 11, 12};
constexpr uint8_t major_triad[] = {0, 4, 7};

constexpr size_t scale_events = 2 * std::size(major_scale);
constexpr size_t chord_events = 2 * std::size(major_triad);
// Each of the 8 scale notes and 3 triad notes gives an on and an off event, and one end event
// follows: 16 + 6 + 1 = 23.
constexpr size_t event_count = scale_events + chord_events + 1;

constexpr std::array<demo_event, event_count> make_phrase()
{
    std::array<demo_event, event_count> events{};
    size_t at = 0;
    uint32_t time = 0;
    for (uint8_t step : major_scale) {
        const auto note = static_cast<uint8_t>(demo_first_note + step);
        events[at++] = {time, demo_action::note_on, 0, note};
        events[at++] = {time + demo_note_ms, demo_action::note_off, 0, note};
        // Each scale note takes 250 + 50 = 300 ms, so the triad starts at 8 × 300 = 2400 ms.
        time += demo_note_ms + demo_gap_ms;
    }
    uint8_t voice = 0;
    for (uint8_t step : major_triad)
        events[at++] = {time, demo_action::note_on, voice++, static_cast<uint8_t>(demo_first_note + step)};
    voice = 0;
    for (uint8_t step : major_triad)
        events[at++] = {time + demo_chord_ms, demo_action::note_off, voice++,
                        static_cast<uint8_t>(demo_first_note + step)};
    // The end event lands at 2400 + 1000 + 500 = 3900 ms. It does nothing, so the triad's release
    // rings until then.
    events[at++] = {time + demo_chord_ms + demo_release_ms, demo_action::end, 0, 0};
    return events;
}

constexpr auto phrase = make_phrase();
// The triad takes voices 0, 1 and 2, and each of them must be one that demo_load_timbre loaded.
static_assert(std::size(major_triad) <= demo_voice_count);
}

std::span<const demo_event> demo_phrase_events()
{
    return phrase;
}

uint32_t demo_phrase_length_ms()
{
    // This is the end event's time, 3900 ms.
    return phrase.back().at_ms;
}

void demo_load_timbre(const uint16_t* timbre)
{
    for (uint8_t voice = 0; voice < demo_voice_count; ++voice) {
        fm_set_timbre(voice, timbre);
        fm_set_volume(voice, full_volume);
    }
}

void demo_carry_out(const demo_event& event)
{
    switch (event.action) {
    case demo_action::note_on: fm_note_on(event.voice, event.note); break;
    case demo_action::note_off: fm_note_off(event.voice); break;
    case demo_action::end: break;
    }
}

void demo_play(const uint16_t* timbre, demo_timeline& timeline)
{
    demo_load_timbre(timbre);
    // The phrase's time starts once the sound is loaded, so its first note is
    // as long as the others.
    timeline.start();
    for (const demo_event& event : phrase) {
        timeline.wait_until_ms(event.at_ms);
        demo_carry_out(event);
    }
}

void demo_start(demo_cursor& cursor)
{
    cursor.next = 0;
    cursor.playing = true;
}

bool demo_step(demo_cursor& cursor, uint32_t elapsed_ms)
{
    // After a long gap between calls, every overdue event is carried out at once, in table order.
    while (cursor.playing && cursor.next < phrase.size() && phrase[cursor.next].at_ms <= elapsed_ms)
        demo_carry_out(phrase[cursor.next++]);
    // The phrase stops once the end event has been passed.
    if (cursor.next >= phrase.size())
        cursor.playing = false;
    return cursor.playing;
}

void demo_stop(demo_cursor& cursor)
{
    if (cursor.playing)
        for (uint8_t voice = 0; voice < demo_voice_count; ++voice)
            fm_note_off(voice);
    cursor.playing = false;
}
