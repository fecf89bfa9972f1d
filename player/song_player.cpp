// The playback engine: reads the song image where it lies, event by event, and
// turns channel messages and the maker's meta events into driver calls.
#include "player/song_player.h"

#include "driver/fm_driver.h"
#include "platform/machine.h"

uint8_t playing;
uint16_t channel_level[song_voice_count];
uint16_t read_position;
uint8_t running_status;
uint16_t ticks_per_quarter;
uint8_t loop_status;
uint16_t loop_position;

// 0x8n note off, 0x9n note on, 0xAn key pressure, 0xBn control change,
// 0xCn program change, 0xDn channel pressure, 0xEn pitch bend.
const uint8_t channel_data_length[7] = {2, 2, 2, 2, 1, 1, 2};

namespace {
// Status bytes
constexpr uint8_t status_bit = 0x80;
constexpr uint8_t sysex_status = 0xF0;
constexpr uint8_t sysex_escape_status = 0xF7;
constexpr uint8_t meta_status = 0xFF;

// Channel message types (bits 4 to 6 of the status)
constexpr uint8_t type_note_off = 0;
constexpr uint8_t type_note_on = 1;
constexpr uint8_t type_key_pressure = 2;
constexpr uint8_t type_channel_pressure = 5;
constexpr uint8_t type_pitch_bend = 6;

// Meta event types
constexpr uint8_t meta_end_of_track = 0x2F;
constexpr uint8_t meta_set_tempo = 0x51;
constexpr uint8_t meta_sequencer_specific = 0x7F;
// A tempo event is passed over from its type byte: type, length 3, three bytes.
constexpr uint8_t set_tempo_span = 5;

// The maker's sequencer-specific events begin with these manufacturer bytes,
// then a 16-bit event type.
constexpr uint8_t maker_id[3] = {0x00, 0x00, 0x3F};
constexpr uint8_t maker_header_length = 5;
constexpr uint16_t maker_timbre = 1;
constexpr uint16_t maker_rhythm_mode = 2;
constexpr uint16_t maker_bend_range = 3;

// Song header chunk: "MThd", header length, format, tracks, division. The first
// track's event data follows the header and the 8-byte track chunk header.
constexpr uint8_t header_length_offset = 4;
constexpr uint8_t track_count_offset = 10;
constexpr uint8_t division_offset = 12;
constexpr uint8_t chunk_headers_length = 16;

const uint8_t* song_image;
uint32_t song_length;
// Set when the song has been stopped for reading outside its image or for data
// the engine cannot go on from; cleared by song_start.
uint8_t song_halted;
// Returns to the loop point within the current step: a second one means the
// looped section takes no time and would repeat without end.
uint8_t loop_returns;

void song_halt()
{
    song_halted = 1;
    playing = 0;
}

// The one reader of the image: a byte at an absolute offset. Outside the image
// it halts the song and gives 0.
uint8_t song_byte(uint32_t offset)
{
    if (offset >= song_length) {
        song_halt();
        return 0;
    }
    return song_image[offset];
}

// The byte `ahead` bytes past the read position, which does not move.
uint8_t song_peek(uint32_t ahead)
{
    return song_byte(static_cast<uint32_t>(read_position) + ahead);
}

// Moves the read position on. A position that would reach the end of the image
// (or wrap round to its start) leaves nothing to read: the song halts there.
void song_advance(uint32_t count)
{
    const uint32_t next = static_cast<uint32_t>(read_position) + count;
    if (next >= song_length) {
        song_halt();
        return;
    }
    read_position = static_cast<uint16_t>(next);
}

uint16_t song_word(uint32_t offset)
{
    return static_cast<uint16_t>((song_byte(offset) << 8) | song_byte(offset + 1));
}

void song_set_level(uint8_t voice, uint8_t value)
{
    if (value != channel_level[voice])
        fm_set_volume(voice, value);
    channel_level[voice] = value;
}

void song_clear_levels()
{
    for (uint8_t voice = 0; voice < song_voice_count; ++voice)
        channel_level[voice] = 0;
}
}

void song_play(const uint8_t* song, uint32_t length)
{
    song_start(song, length);
    playing = song_halted ? 0 : 1;
}

void song_start(const uint8_t* song, uint32_t length)
{
    song_clear_levels();
    for (uint8_t voice = 0; voice < song_voice_count; ++voice) {
        fm_set_volume(voice, 0);
        fm_note_off(voice);
    }
    loop_status = 0;

    song_image = song;
    song_length = song ? (length > song_max_length ? song_max_length : length) : 0;
    song_halted = 0;
    loop_returns = 0;
    read_position = 0;

    // Only the low half of the 32-bit header length places the track.
    const uint16_t header_length = song_word(header_length_offset + 2);
    song_word(track_count_offset);  // the track count: only the first track is played
    ticks_per_quarter = song_word(division_offset);
    if (song_halted)
        return;
    // Offsets past the image halt here rather than wrap round in 16 bits.
    song_advance(chunk_headers_length + static_cast<uint32_t>(header_length));
    if (song_halted)
        return;
    // The first event is carried out at once, whatever its delta-time.
    song_read_varlen();
    running_status = song_peek(0);
}

void song_step()
{
    loop_returns = 0;
    uint16_t delta = 0;
    while (!song_halted && delta == 0) {
        const uint8_t byte = song_peek(0);
        if (song_halted)
            return;
        if (byte & status_bit) {
            running_status = byte;
            song_advance(1);
            if (song_halted)
                return;
        }
        if (running_status == sysex_status || running_status == sysex_escape_status)
            song_sysex_event();
        else if (running_status == meta_status)
            song_meta_event();
        else
            song_channel_event(running_status);
        if (song_halted)
            return;
        // A delta-time whose low 16 bits are 0 counts as none.
        delta = static_cast<uint16_t>(song_next_delta());
    }
    if (song_halted)
        return;
    // Ticks per quarter over the delta-time, not the other way round: a longer
    // delta-time waits no longer, and one beyond the division waits one tick.
    song_wait(static_cast<uint16_t>(ticks_per_quarter / delta + 1));
}

void song_stop()
{
    playing = 0;
}

uint32_t song_read_varlen()
{
    uint32_t value = 0;
    uint8_t byte = 0;
    do {
        byte = song_peek(0);
        if (song_halted)
            return 0;
        song_advance(1);
        // Quantities longer than four bytes lose their high bits.
        value = (value << 7) | (byte & 0x7F);
    } while ((byte & 0x80) && !song_halted);
    return value;
}

uint32_t song_next_delta()
{
    if (running_status != meta_end_of_track)
        return song_read_varlen();
    // End of track: go on at the first note-on without a wait. The settings made
    // before it stay as the driver holds them.
    if (loop_status == 0 || ++loop_returns > 1) {
        song_halt();
        return 0;
    }
    read_position = loop_position;
    running_status = loop_status;
    song_clear_levels();
    return 0;
}

void song_channel_event(uint8_t status)
{
    const uint8_t type = (status >> 4) & 0x07;
    const uint8_t voice = status & 0x0F;
    // 0xF1-0xF6 and 0xF8-0xFE (type 7) have no length: nothing safe to skip.
    if (type >= sizeof channel_data_length) {
        song_halt();
        return;
    }
    const uint8_t count = channel_data_length[type];
    const uint8_t first = song_peek(0);
    const uint8_t second = count > 1 ? song_peek(1) : 0;
    if (song_halted)
        return;

    if (voice < song_voice_count) {
        switch (type) {
        case type_note_off:
            fm_note_off(voice);
            break;
        case type_note_on:
            if (loop_status == 0) {
                loop_status = running_status;
                loop_position = read_position;
            }
            song_note_on(voice, first, second);
            break;
        case type_key_pressure:
            song_set_level(voice, second);
            break;
        case type_channel_pressure:
            song_set_level(voice, first);
            break;
        case type_pitch_bend:
            fm_set_bend(voice, static_cast<uint16_t>(second * 128 + first));
            break;
        default:  // control change and program change
            break;
        }
    }
    song_advance(count);
}

void song_note_on(uint8_t voice, uint8_t note, uint8_t velocity)
{
    if (voice >= song_voice_count)
        return;
    if (velocity == 0) {
        fm_note_off(voice);
        channel_level[voice] = 0;
        return;
    }
    song_set_level(voice, velocity);
    fm_note_on(voice, note);
}

void song_meta_event()
{
    const uint8_t type = song_peek(0);
    if (song_halted)
        return;
    if (type == meta_end_of_track) {
        running_status = meta_end_of_track;
        return;
    }
    if (type == meta_set_tempo) {
        song_advance(set_tempo_span);
        return;
    }
    song_advance(1);
    if (song_halted)
        return;
    const uint32_t length = song_read_varlen();
    if (song_halted)
        return;
    if (type == meta_sequencer_specific) {
        // The manufacturer bytes are compared whatever the declared length says.
        bool maker = true;
        for (uint8_t i = 0; i < sizeof maker_id; ++i)
            if (song_peek(i) != maker_id[i])
                maker = false;
        if (song_halted)
            return;
        if (maker) {
            const uint16_t event_type = song_word(static_cast<uint32_t>(read_position) + 3);
            if (song_halted)
                return;
            song_maker_event(event_type, static_cast<uint32_t>(read_position) + maker_header_length);
            if (song_halted)
                return;
        }
    }
    song_advance(length & 0xFFFF);
}

void song_maker_event(uint16_t type, uint32_t data)
{
    if (type == maker_timbre) {
        // Bytes are read at their fixed places whatever the declared length;
        // the driver hears of the timbre only when all 29 lie in the image.
        const uint8_t voice = song_byte(data);
        uint16_t timbre[timbre_length];
        for (uint8_t i = 0; i < timbre_length; ++i)
            timbre[i] = song_byte(data + 1 + i);
        if (!song_halted)
            fm_set_timbre(voice, timbre);
    } else if (type == maker_rhythm_mode) {
        // Only a song's settings may change the mode: once notes have started it
        // would reload every voice's sound.
        if (loop_status != 0)
            return;
        const uint8_t mode = song_byte(data);
        if (!song_halted)
            fm_set_rhythm(mode);
    } else if (type == maker_bend_range) {
        const uint8_t range = song_byte(data);
        if (!song_halted)
            fm_set_bend_range(range);
    }
}

void song_sysex_event()
{
    const uint32_t length = song_read_varlen();
    if (song_halted)
        return;
    song_advance(length & 0xFFFF);
}

void song_wait(uint16_t ticks)
{
    // Only the low half of the BIOS count is used, compared as signed 16-bit
    // numbers: a wait across midnight runs on until the low half is past again.
    const uint16_t start = machine_ticks().low;
    const int16_t limit = static_cast<int16_t>(ticks);
    for (;;) {
        if (machine_key_waiting())
            return;
        const int16_t elapsed = static_cast<int16_t>(static_cast<uint16_t>(machine_ticks().low - start));
        if (elapsed >= limit)
            return;
    }
}
