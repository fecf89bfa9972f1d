#include "veltoplay/keyboard_screen.h"

#include <curses.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

#include "driver/fm_driver.h"
#include "platform/posix/host_clock.h"
#include "platform/posix/host_exit.h"
#include "veltoplay/demo_phrase.h"
#include "veltoplay/key_reports.h"

namespace {
constexpr uint64_t ns_per_ms = 1'000'000;

// Most terminals tell a key press, not its release. A note then lasts a fixed
// time, longer than the delay before a held key starts repeating; each repeat
// (the same key again within repeat_gap_ns) holds it a little longer, so a held
// key sounds until shortly after it is let go. A different key cuts it.
// Terminals that report releases (key_reports.h) hold a note while its key is
// down, several at once up to the melodic voices.
constexpr uint64_t fixed_note_ns = 600 * ns_per_ms;
constexpr uint64_t repeat_gap_ns = 100 * ns_per_ms;
constexpr uint64_t repeat_hold_ns = 150 * ns_per_ms;
constexpr uint64_t held_note = UINT64_MAX;
constexpr uint64_t drum_hit_ns = 150 * ns_per_ms;
// How long the terminal has to answer whether it reports key releases.
constexpr uint64_t key_report_answer_ns = 300 * ns_per_ms;

// A key read waits this long at most before the sound gets its next look, so the
// card keeps rendering just ahead of the device.
constexpr int key_wait_ms = 2;
// An Escape not followed by the rest of a key's sequence within this time is the Escape key.
constexpr int escape_delay_ms = 25;

// Z plays the C of `octave` (C4 is MIDI note 60), Q the C above.
constexpr int default_octave = 4;
constexpr int lowest_octave = 0;
constexpr int highest_octave = 7;
constexpr char lower_row[] = "zsxdcvgbhnjm";
constexpr char upper_row[] = "q2w3er5t6y7u";
constexpr int semitones = 12;
constexpr const char* note_names[semitones] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

struct drum_key {
    char key;
    uint8_t voice;
    uint8_t note;  // the bass drum and the tom-tom are tuned by their note
};
constexpr drum_key drum_keys[] = {
    {'1', bass_drum_voice, 36}, {'4', snare_drum_voice, 60}, {'8', tom_tom_voice, 48},
    {'9', cymbal_voice, 60},    {'0', hi_hat_voice, 60},
};
constexpr int percussion_count = rhythm_voice_count - first_percussion_voice;

constexpr int quit_key = 27;  // Escape; F10 too
constexpr int no_key = -1;

struct sounding {
    int key = no_key;
    uint8_t note = 0;
    uint64_t last_key_ns = 0;
    uint64_t ends_ns = 0;  // held_note: until the key comes up
};

struct screen_state {
    const std::vector<named_timbre>* sounds = nullptr;
    std::string title;
    size_t chosen = 0;
    size_t top = 0;
    int octave = default_octave;
    bool rhythm = false;
    sounding voices[melodic_voice_count];
    uint8_t next_voice = 0;
    uint64_t drum_ends_ns[percussion_count] = {};
    demo_cursor demo;
    uint64_t demo_started_ns = 0;
    bool dirty = true;
    // The terminal reports key releases, and the screen reads its reports.
    bool key_reports = false;
    key_report_reader reader;
};

uint8_t melodic_voices(const screen_state& state)
{
    return state.rhythm ? first_percussion_voice : melodic_voice_count;
}

// --- The terminal, put back on every way out ---------------------------------

bool screen_open = false;
termios saved_modes;
volatile sig_atomic_t modes_saved = 0;
// Whether the terminal's keyboard mode was changed for key reports.
volatile sig_atomic_t reports_on = 0;
// What leaves the full screen: the terminal's own sequences, taken when it opened.
char leave_sequence[128];
size_t leave_length = 0;

constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crash_actions_before[std::size(crash_signals)];

// Async-signal-safe. A terminal that has gone away takes nothing, and that is no failure.
void send_to_terminal(const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

// Async-signal-safe: runs in signal handlers too, so the shell gets its
// terminal back even when the orderly way out is never reached.
void restore_terminal_now()
{
    if (!modes_saved)
        return;
    sigset_t hold_back, previous;
    sigemptyset(&hold_back);
    sigaddset(&hold_back, SIGTTOU);
    sigprocmask(SIG_BLOCK, &hold_back, &previous);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (reports_on)
        send_to_terminal(key_reports_off, sizeof key_reports_off - 1);
    send_to_terminal(leave_sequence, leave_length);
}

void close_screen()
{
    if (!screen_open)
        return;
    screen_open = false;
    if (reports_on)
        send_to_terminal(key_reports_off, sizeof key_reports_off - 1);
    reports_on = 0;
    endwin();
    fflush(stdout);
    modes_saved = 0;
    host_set_immediate_cleanup(nullptr);
}

void on_crash(int signal_number)
{
    restore_terminal_now();
    for (size_t i = 0; i < std::size(crash_signals); ++i)
        if (crash_signals[i] == signal_number)
            sigaction(signal_number, &crash_actions_before[i], nullptr);
    raise(signal_number);
}

void watch_crashes()
{
    for (size_t i = 0; i < std::size(crash_signals); ++i) {
        struct sigaction action {};
        action.sa_handler = on_crash;
        sigemptyset(&action.sa_mask);
        sigaction(crash_signals[i], &action, &crash_actions_before[i]);
    }
}

void append_capability(const char* name)
{
    const char* sequence = tigetstr(name);
    if (sequence == nullptr || sequence == reinterpret_cast<const char*>(-1))
        return;
    const size_t length = strlen(sequence);
    if (leave_length + length <= sizeof leave_sequence) {
        memcpy(leave_sequence + leave_length, sequence, length);
        leave_length += length;
    }
}

// --- Sound --------------------------------------------------------------------

void load_chosen(const screen_state& state)
{
    const named_timbre& sound = (*state.sounds)[state.chosen];
    for (uint8_t voice = 0; voice < melodic_voices(state); ++voice) {
        fm_set_timbre(voice, sound.values);
        fm_set_volume(voice, full_volume);
    }
}

void silence(screen_state& state)
{
    demo_stop(state.demo);
    for (uint8_t voice = 0; voice < melodic_voices(state); ++voice) {
        if (state.voices[voice].key != no_key)
            fm_note_off(voice);
        state.voices[voice].key = no_key;
    }
    if (state.rhythm)
        for (int drum = 0; drum < percussion_count; ++drum)
            if (state.drum_ends_ns[drum] != 0) {
                fm_note_off(static_cast<uint16_t>(first_percussion_voice + drum));
                state.drum_ends_ns[drum] = 0;
            }
}

void play_note(screen_state& state, int key, int note, uint64_t now)
{
    if (note > 127)
        return;
    demo_stop(state.demo);
    const uint8_t count = melodic_voices(state);
    for (uint8_t voice = 0; voice < count; ++voice) {
        sounding& held = state.voices[voice];
        if (held.key == key && now - held.last_key_ns < repeat_gap_ns) {
            held.last_key_ns = now;
            if (held.ends_ns < now + repeat_hold_ns)
                held.ends_ns = now + repeat_hold_ns;
            return;
        }
    }
    // A new key cuts what sounds; the next voice takes it, so the cut note's
    // release rings on undisturbed.
    for (uint8_t voice = 0; voice < count; ++voice)
        if (state.voices[voice].key != no_key) {
            fm_note_off(voice);
            state.voices[voice].key = no_key;
        }
    const uint8_t voice = state.next_voice % count;
    state.next_voice = static_cast<uint8_t>((voice + 1) % count);
    fm_note_on(voice, static_cast<int16_t>(note));
    state.voices[voice] = {key, static_cast<uint8_t>(note), now, now + fixed_note_ns};
    state.dirty = true;
}

// A key reported down: the note holds until the key comes up, on a voice of
// its own (the one silent longest, or when all sound, the one struck first).
void press_held(screen_state& state, int key, int note, uint64_t now)
{
    if (note > 127)
        return;
    demo_stop(state.demo);
    const uint8_t count = melodic_voices(state);
    for (uint8_t voice = 0; voice < count; ++voice)
        if (state.voices[voice].key == key)
            return;
    uint8_t chosen = count;
    for (uint8_t step = 0; step < count && chosen == count; ++step) {
        const uint8_t voice = static_cast<uint8_t>((state.next_voice + step) % count);
        if (state.voices[voice].key == no_key)
            chosen = voice;
    }
    if (chosen == count) {
        chosen = 0;
        for (uint8_t voice = 1; voice < count; ++voice)
            if (state.voices[voice].last_key_ns < state.voices[chosen].last_key_ns)
                chosen = voice;
        fm_note_off(chosen);
    }
    state.next_voice = static_cast<uint8_t>((chosen + 1) % count);
    fm_note_on(chosen, static_cast<int16_t>(note));
    state.voices[chosen] = {key, static_cast<uint8_t>(note), now, held_note};
    state.dirty = true;
}

void release_held(screen_state& state, int key)
{
    for (uint8_t voice = 0; voice < melodic_voices(state); ++voice)
        if (state.voices[voice].key == key) {
            fm_note_off(voice);
            state.voices[voice].key = no_key;
            state.dirty = true;
        }
}

void hit_drum(screen_state& state, const drum_key& drum, uint64_t now)
{
    demo_stop(state.demo);
    // The key bit passes through 0 so that a drum still ringing is struck anew.
    fm_note_off(drum.voice);
    fm_note_on(drum.voice, drum.note);
    state.drum_ends_ns[drum.voice - first_percussion_voice] = now + drum_hit_ns;
}

void let_time_pass(screen_state& state, uint64_t now)
{
    for (uint8_t voice = 0; voice < melodic_voices(state); ++voice) {
        sounding& held = state.voices[voice];
        if (held.key != no_key && now >= held.ends_ns) {
            fm_note_off(voice);
            held.key = no_key;
            state.dirty = true;
        }
    }
    if (state.rhythm)
        for (int drum = 0; drum < percussion_count; ++drum)
            if (state.drum_ends_ns[drum] != 0 && now >= state.drum_ends_ns[drum]) {
                fm_note_off(static_cast<uint16_t>(first_percussion_voice + drum));
                state.drum_ends_ns[drum] = 0;
            }
    if (state.demo.playing && !demo_step(state.demo, static_cast<uint32_t>((now - state.demo_started_ns) / ns_per_ms)))
        state.dirty = true;
}

// --- Keys ---------------------------------------------------------------------

void choose(screen_state& state, size_t entry)
{
    if (entry == state.chosen || entry >= state.sounds->size())
        return;
    silence(state);
    state.chosen = entry;
    load_chosen(state);
    state.dirty = true;
}

// The next entry after the chosen one whose name starts with `letter`, round the list.
void choose_by_letter(screen_state& state, char letter)
{
    const size_t count = state.sounds->size();
    for (size_t step = 1; step <= count; ++step) {
        const size_t entry = (state.chosen + step) % count;
        const std::string& name = (*state.sounds)[entry].name;
        if (!name.empty() && (name[0] == letter || name[0] == letter - 'A' + 'a')) {
            choose(state, entry);
            return;
        }
    }
}

// The note a key of the two letter rows plays at the chosen octave, or -1.
int note_of_key(const screen_state& state, int key)
{
    if (key <= 0 || key > 127)
        return -1;
    const int base = semitones * (state.octave + 1);
    if (const char* at = strchr(lower_row, key))
        return base + static_cast<int>(at - lower_row);
    if (const char* at = strchr(upper_row, key))
        return base + semitones + static_cast<int>(at - upper_row);
    return -1;
}

int list_rows()
{
    return LINES - 9;
}

// False for the quit key.
bool handle_key(screen_state& state, int key, uint64_t now)
{
    const size_t last = state.sounds->size() - 1;
    const size_t page = static_cast<size_t>(list_rows() > 1 ? list_rows() - 1 : 1);
    switch (key) {
    case quit_key:
    case KEY_F(10):
        return false;
    case KEY_UP: choose(state, state.chosen > 0 ? state.chosen - 1 : 0); return true;
    case KEY_DOWN: choose(state, state.chosen < last ? state.chosen + 1 : last); return true;
    case KEY_PPAGE: choose(state, state.chosen > page ? state.chosen - page : 0); return true;
    case KEY_NPAGE: choose(state, state.chosen + page < last ? state.chosen + page : last); return true;
    case KEY_HOME: choose(state, 0); return true;
    case KEY_END: choose(state, last); return true;
    case KEY_LEFT:
    case KEY_RIGHT:
        state.octave += key == KEY_LEFT ? -1 : 1;
        state.octave = state.octave < lowest_octave ? lowest_octave : state.octave > highest_octave ? highest_octave : state.octave;
        state.dirty = true;
        return true;
    case ' ':
        silence(state);
        demo_start(state.demo);
        state.demo_started_ns = now;
        let_time_pass(state, now);
        state.dirty = true;
        return true;
    case '\t':
        silence(state);
        state.rhythm = !state.rhythm;
        // The mode switch loads the driver's default sounds everywhere; the
        // chosen instrument goes back onto the melodic voices.
        fm_set_rhythm(state.rhythm ? 1 : 0);
        load_chosen(state);
        state.next_voice = 0;
        state.dirty = true;
        return true;
    case KEY_RESIZE:
        state.dirty = true;
        return true;
    default:
        break;
    }
    if (key >= 'A' && key <= 'Z') {
        choose_by_letter(state, static_cast<char>(key));
        return true;
    }
    if (const int note = note_of_key(state, key); note >= 0) {
        play_note(state, key, note, now);
        return true;
    }
    if (state.rhythm)
        for (const drum_key& drum : drum_keys)
            if (drum.key == key)
                hit_drum(state, drum, now);
    return true;
}

// False for the quit keys (Escape, F10, and Ctrl-C, which the terminal now
// reports instead of interrupting).
bool handle_report(screen_state& state, const key_report& report, uint64_t now)
{
    if (report.kind != key_report_kind::key)
        return true;
    if (!report.reported)
        return handle_key(state, report.key, now);
    const int note = note_of_key(state, report.key);
    if (note >= 0 && (report.modifiers & (key_shift | key_ctrl | key_alt)) == 0) {
        if (report.motion == key_motion::press)
            press_held(state, report.key, note, now);
        else if (report.motion == key_motion::release)
            release_held(state, report.key);
        return true;
    }
    if (report.motion == key_motion::release)
        return true;
    if ((report.modifiers & key_ctrl) && report.key == 'c')
        return false;
    if ((report.modifiers & key_shift) && report.key >= 'a' && report.key <= 'z')
        return handle_key(state, report.key - 'a' + 'A', now);
    // Repeats move through the list and change the octave as held keys do.
    if (report.motion == key_motion::repeat && report.key < KEY_MIN)
        return true;
    return handle_key(state, report.key, now);
}

// One byte of the terminal's key reports; false for a quit key.
bool take_report_byte(screen_state& state, int byte, uint64_t now)
{
    if (byte == KEY_RESIZE) {
        state.dirty = true;
        return true;
    }
    key_report report;
    if (byte < 0 || byte > 0xFF || !state.reader.feed(static_cast<uint8_t>(byte), report))
        return true;
    return handle_report(state, report, now);
}

// Asks the terminal whether it reports key releases and, when it does, turns
// the reports on. Other terminals answer only the second question (or not at
// all, and the wait ends after key_report_answer_ns).
bool turn_on_key_reports(host_clock& clock)
{
    keypad(stdscr, FALSE);
    refresh();
    if (write(STDOUT_FILENO, key_reports_query, sizeof key_reports_query - 1) < 0)
        return false;
    key_report_reader reader;
    bool known = false;
    const uint64_t deadline = clock.now() + key_report_answer_ns;
    while (clock.now() < deadline) {
        host_check_fatal_signal();
        clock.poll_moment();
        const int byte = getch();
        key_report report;
        if (byte == ERR || byte < 0 || byte > 0xFF || !reader.feed(static_cast<uint8_t>(byte), report))
            continue;
        if (report.kind == key_report_kind::enhancement_known)
            known = true;
        if (report.kind == key_report_kind::attributes)
            break;
    }
    if (known) {
        reports_on = 1;
        if (write(STDOUT_FILENO, key_reports_on, sizeof key_reports_on - 1) < 0)
            reports_on = 0;
    }
    if (!reports_on)
        keypad(stdscr, TRUE);
    return reports_on;
}

// --- Drawing ------------------------------------------------------------------

void put_line(int row, int column, const char* text, attr_t attributes = A_NORMAL)
{
    if (row < 0 || row >= LINES || column >= COLS)
        return;
    attron(attributes);
    mvaddnstr(row, column, text, COLS - column);
    attroff(attributes);
}

// The main values of one operator, as its register fields hold them.
void operator_values(const uint16_t* values, uint16_t waveform, char* text, size_t size)
{
    snprintf(text, size, "%3u %2u %2u %2u %2u %3u %3u", values[param_multiple] & 0x0F,
             values[param_attack] & 0x0F, values[param_decay] & 0x0F, values[param_sustain_level] & 0x0F,
             values[param_release] & 0x0F, values[param_output_level] & 0x3F, waveform & 0x03);
}

void entry_line(const named_timbre& sound, char* text, size_t size)
{
    const uint16_t* modulator = sound.values;
    const uint16_t* carrier = sound.values + timbre_carrier_start;
    char modulator_text[40], carrier_text[40];
    operator_values(modulator, sound.values[timbre_modulator_waveform], modulator_text, sizeof modulator_text);
    operator_values(carrier, sound.values[timbre_carrier_waveform], carrier_text, sizeof carrier_text);
    snprintf(text, size, "%-8.8s  %-4s %2u | %s | %s", sound.name.c_str(),
             (modulator[param_fm] & 0xFF) ? "FM" : "add", modulator[param_feedback] & 0x07, modulator_text,
             carrier_text);
}

void draw_keyboard(const screen_state& state, int row)
{
    const char* rows[2] = {upper_row, lower_row};
    const char* labels[2] = {"upper", "lower"};
    for (int line = 0; line < 2; ++line) {
        const int octave = state.octave + (line == 0 ? 1 : 0);
        put_line(row + 2 * line, 1, labels[line]);
        for (int step = 0; step < semitones; ++step) {
            const int note = semitones * (octave + 1) + step;
            bool sounding_now = false;
            for (uint8_t voice = 0; voice < melodic_voices(state); ++voice)
                sounding_now |= state.voices[voice].key != no_key && state.voices[voice].note == note;
            const char key[2] = {static_cast<char>(rows[line][step] - (rows[line][step] >= 'a' ? 'a' - 'A' : 0)), 0};
            char name[8];
            snprintf(name, sizeof name, "%s%d", note_names[step], octave);
            const attr_t look = sounding_now ? A_REVERSE : A_NORMAL;
            put_line(row + 2 * line, 8 + 4 * step, key, look | A_BOLD);
            put_line(row + 2 * line + 1, 8 + 4 * step, note > 127 ? "-" : name, look);
        }
    }
    if (state.rhythm) {
        put_line(row, 58, "drums: 1 bass drum");
        put_line(row + 1, 58, "  4 snare  8 tom-tom");
        put_line(row + 2, 58, "  9 cymbal 0 hi-hat");
    }
}

void draw(screen_state& state)
{
    state.dirty = false;
    erase();
    if (LINES < keyboard_screen_min_lines || COLS < keyboard_screen_min_columns) {
        char text[100];
        snprintf(text, sizeof text, "Terminal too small: %dx%d, the keyboard needs %dx%d (Esc quits)", COLS, LINES,
                 keyboard_screen_min_columns, keyboard_screen_min_lines);
        put_line(0, 0, text);
        refresh();
        return;
    }
    char text[160];
    snprintf(text, sizeof text, "veltoplay  %s  (%zu instrument%s)", state.title.c_str(), state.sounds->size(),
             state.sounds->size() == 1 ? "" : "s");
    put_line(0, 0, text, A_BOLD);
    snprintf(text, sizeof text, "%soctave %d   %s mode   %s", state.demo.playing ? "demo   " : "", state.octave,
             state.rhythm ? "rhythm" : "melodic", state.key_reports ? "keys held" : "notes 0.6 s");
    put_line(0, COLS - static_cast<int>(strlen(text)) - 1, text, A_BOLD);
    put_line(1, 2, "                    | modulator                | carrier");
    put_line(2, 2, "name      conn fb | mul  A  D  S  R lvl wav | mul  A  D  S  R lvl wav");

    const size_t rows = static_cast<size_t>(list_rows());
    if (state.chosen < state.top)
        state.top = state.chosen;
    if (state.chosen >= state.top + rows)
        state.top = state.chosen - rows + 1;
    for (size_t row = 0; row < rows && state.top + row < state.sounds->size(); ++row) {
        const size_t entry = state.top + row;
        text[0] = entry == state.chosen ? '>' : ' ';
        text[1] = ' ';
        entry_line((*state.sounds)[entry], text + 2, sizeof text - 2);
        put_line(3 + static_cast<int>(row), 0, text, entry == state.chosen ? A_REVERSE : A_NORMAL);
    }
    draw_keyboard(state, LINES - 6);
    put_line(LINES - 2, 1, "Z-M, Q-U notes   Left/Right octave   Up/Down, PgUp/PgDn, Shift+letter instrument");
    put_line(LINES - 1, 1, "Space demo phrase   Tab rhythm mode   Esc or F10 quit");
    refresh();
}
}

int keyboard_screen_run(const std::string& title, const std::vector<named_timbre>& sounds)
{
    if (tcgetattr(STDIN_FILENO, &saved_modes) == 0)
        modes_saved = 1;
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (screen == nullptr) {
        modes_saved = 0;
        const char* terminal = getenv("TERM");
        fprintf(stderr, "veltoplay: cannot use the terminal (TERM=%s) for the keyboard\n", terminal ? terminal : "");
        return 1;
    }
    screen_open = true;
    leave_length = 0;
    append_capability("rmcup");
    append_capability("cnorm");
    append_capability("sgr0");
    host_watch_fatal_signals();
    host_set_immediate_cleanup(restore_terminal_now);
    host_at_exit(close_screen);
    watch_crashes();
    if (LINES < keyboard_screen_min_lines || COLS < keyboard_screen_min_columns) {
        const int columns = COLS, lines = LINES;
        close_screen();
        fprintf(stderr, "veltoplay: the terminal is too small (%dx%d); the keyboard needs at least %dx%d\n",
                columns, lines, keyboard_screen_min_columns, keyboard_screen_min_lines);
        return 1;
    }
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    curs_set(0);
    set_escdelay(escape_delay_ms);
    wtimeout(stdscr, key_wait_ms);

    static screen_state state;
    state = screen_state{};
    state.sounds = &sounds;
    state.title = title;
    load_chosen(state);
    host_clock& clock = host_current_clock();
    state.key_reports = turn_on_key_reports(clock);
    for (;;) {
        host_check_fatal_signal();
        if (state.dirty)
            draw(state);
        const int key = getch();
        const uint64_t now = clock.now();
        if (key != ERR && !(state.key_reports ? take_report_byte(state, key, now) : handle_key(state, key, now)))
            break;
        let_time_pass(state, now);
        clock.poll_moment();
    }
    silence(state);
    clock.poll_moment();
    close_screen();
    return 0;
}
