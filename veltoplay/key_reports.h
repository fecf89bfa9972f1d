#pragma once
// Key reports of terminals that tell when a key comes up as well as when it
// goes down: the progressive keyboard enhancement that kitty, foot, WezTerm
// and others implement. Once a program pushes its flags, every key arrives as
//   CSI code ; modifiers : event u       (text keys, Escape, Enter, Tab...)
//   CSI 1 ; modifiers : event A..D H F   (arrows, Home, End)
//   CSI number ; modifiers : event ~     (PgUp, PgDn, F5 and up...)
// with event 1 press, 2 repeat, 3 release. ncurses knows none of this, so the
// keyboard screen reads these reports itself while the terminal sends them.
#include <stddef.h>
#include <stdint.h>

// Asks whether the terminal has the enhancement (it answers CSI ? flags u),
// then for its primary attributes, which every terminal answers: that answer
// ends the wait for one that does not know the first question.
constexpr char key_reports_query[] = "\x1b[?u\x1b[c";
// Reports for every key, with their events: disambiguate (1), report event
// types (2), report all keys as escape codes (8).
constexpr char key_reports_on[] = "\x1b[>11u";
// Puts back the terminal's keyboard mode from before key_reports_on.
constexpr char key_reports_off[] = "\x1b[<u";

enum class key_motion : uint8_t { press, repeat, release };

// Modifier bits, as the report's modifier field less one carries them.
constexpr unsigned key_shift = 1;
constexpr unsigned key_alt = 2;
constexpr unsigned key_ctrl = 4;

enum class key_report_kind : uint8_t {
    key,                // a key went down, repeated or came up
    enhancement_known,  // the terminal answered the query: it has the enhancement
    attributes,         // the primary attributes: the terminal has answered all it will
};

struct key_report {
    key_report_kind kind = key_report_kind::key;
    // A Unicode code point for text keys and Escape (27), Enter (13), Tab (9),
    // Backspace (127); the ncurses code (KEY_UP, KEY_F(10)...) for the others.
    int key = 0;
    unsigned modifiers = 0;
    key_motion motion = key_motion::press;
    // False for a plain byte, which tells a press and nothing more.
    bool reported = false;
};

class key_report_reader {
public:
    // Takes the next byte from the terminal; true when it completes a report.
    // A byte outside any sequence is the press of that character.
    bool feed(uint8_t byte, key_report& report);

private:
    bool finish(uint8_t final_byte, key_report& report);

    enum class state : uint8_t { idle, escape, sequence } at = state::idle;
    static constexpr size_t most_fields = 4;
    // Each field's first and second (after ':') number.
    unsigned numbers[most_fields][2] = {};
    size_t field = 0;
    size_t part = 0;
    bool private_marker = false;
    bool overlong = false;
};
