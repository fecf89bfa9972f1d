/*
 * Turns terminal input, byte by byte, into key_reports. A plain byte is a press. ESC [ starts a
 * control sequence whose numeric fields, each with an optional ':' subfield, are collected until a
 * final byte in 0x40–0x7E. finish then maps it to an ncurses key code, a code point, or one of the
 * two answers to key_reports_query. The state lasts between feed calls, so bytes must be fed in
 * the order they are read, and `report` is written only when feed returns true.
 */
#include "veltoplay/key_reports.h"

#include <curses.h>

namespace {
constexpr uint8_t escape = 0x1B;
// A number above this marks the sequence as overlong, and finish then drops it.
constexpr unsigned largest_number = 0x10FFFF;

// The ncurses key of a CSI number ~ report.
int tilde_key(unsigned number)
{
    switch (number) {
    case 1: case 7: return KEY_HOME;
    case 2: return KEY_IC;
    case 3: return KEY_DC;
    case 4: case 8: return KEY_END;
    case 5: return KEY_PPAGE;
    case 6: return KEY_NPAGE;
    case 15: return KEY_F(5);
    // 17–21 become F6–F10 and 23–24 become F11–F12; for example, 19 gives KEY_F(8).
    case 17: case 18: case 19: case 20: case 21: return KEY_F(static_cast<int>(number) - 11);
    case 23: case 24: return KEY_F(static_cast<int>(number) - 12);
    default: return 0;
    }
}

// The ncurses key of a report ending in a letter.
int letter_key(uint8_t final_byte)
{
    switch (final_byte) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    case 'H': return KEY_HOME;
    case 'F': return KEY_END;
    case 'P': return KEY_F(1);
    case 'Q': return KEY_F(2);
    case 'R': return KEY_F(3);
    case 'S': return KEY_F(4);
    default: return 0;
    }
}
}

bool key_report_reader::feed(uint8_t byte, key_report& report)
{
    switch (at) {
    case state::idle:
        // A lone Escape is held back until the next byte tells whether a sequence follows.
        if (byte == escape) {
            at = state::escape;
            return false;
        }
        report = {key_report_kind::key, byte, 0, key_motion::press, false};
        return true;
    case state::escape:
        if (byte == '[') {
            at = state::sequence;
            // Every field is zeroed for each new sequence, so a field left out reads as 0, not as
            // the previous sequence's number.
            for (auto& numbers_of_field : numbers)
                numbers_of_field[0] = numbers_of_field[1] = 0;
            field = part = 0;
            private_marker = overlong = false;
            return false;
        }
        // Not a report: the lone Escape, and the byte taken as itself.
        at = state::idle;
        report = {key_report_kind::key, escape, 0, key_motion::press, false};
        return true;
    case state::sequence:
        break;
    }
    if (byte >= '0' && byte <= '9') {
        // Digits past the fourth field or past a second subfield are ignored.
        if (field < most_fields && part < 2) {
            unsigned& number = numbers[field][part];
            number = number * 10 + (byte - '0');
            if (number > largest_number)
                overlong = true;
        }
        return false;
    }
    if (byte == ';') {
        ++field;
        part = 0;
        // A fifth field marks the sequence overlong.
        overlong |= field >= most_fields;
        return false;
    }
    if (byte == ':') {
        ++part;
        return false;
    }
    if (byte == '?' || byte == '>' || byte == '<' || byte == '=') {
        private_marker = true;
        return false;
    }
    if (byte < 0x40 || byte > 0x7E) {
        // Not a sequence this reader knows: dropped whole.
        at = byte == escape ? state::escape : state::idle;
        return false;
    }
    at = state::idle;
    return finish(byte, report);
}

bool key_report_reader::finish(uint8_t final_byte, key_report& report)
{
    if (overlong)
        return false;
    if (private_marker) {
        // Both answers to key_reports_query carry a private marker: "CSI ? flags u" and the "CSI ?
        // … c" primary attributes.
        if (final_byte == 'u') {
            report = {key_report_kind::enhancement_known, 0, 0, key_motion::press};
            return true;
        }
        if (final_byte == 'c') {
            report = {key_report_kind::attributes, 0, 0, key_motion::press};
            return true;
        }
        return false;
    }
    int key = 0;
    if (final_byte == 'u')
        key = static_cast<int>(numbers[0][0]);
    else if (final_byte == '~')
        key = tilde_key(numbers[0][0]);
    else
        key = letter_key(final_byte);
    // An unknown key, or a code point of 0, produces no report.
    if (key == 0)
        return false;
    // The modifier field counts from 1 and may be left out; so may the event.
    const unsigned modifiers = numbers[1][0] > 0 ? numbers[1][0] - 1 : 0;
    const unsigned event = numbers[1][1];
    const key_motion motion = event == 3 ? key_motion::release : event == 2 ? key_motion::repeat : key_motion::press;
    report = {key_report_kind::key, key, modifiers, motion, true};
    return true;
}
