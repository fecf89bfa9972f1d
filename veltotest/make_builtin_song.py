#!/usr/bin/env python3
"""Writes veltotest's built-in song as C++ source: make_builtin_song.py OUT.cpp

The build runs it; tests/veltotest/builtin_song_test.cpp checks every property
of the result.

The music: four bars of 4/4 in sixteenths (105 ticks each at 420 per quarter),
D major, one chord per bar: D - Em - G - A.

    sixteenth   0 1 2 3 4 5 6 7 8 9 A B C D E F
    bass  ch0   X X X X . . . . . . . . . . x x   root, then a pickup into the next bar
    chord ch1-3 . . . . . X X . . . . X X . . .   two stabs
    top   ch4   . . . . . . . . X X . . . . . .   one melody note
    echo  ch5-8 every sixteenth in which its source sounds, one note each, detuned up

Channel 5 doubles the bass an octave up, 6 and 7 double chord voices 1 and 2,
8 doubles chord voice 3 and the melody note (they never sound together). No
two sixteenths in a row are silent, so every step has an event and every
nonzero delta-time is one byte.

The setting events come first: melodic mode, bend range 1, the same timbre in
voices 0 to 8, no bend on channels 0-4 and a bend up a fifth of a semitone on
5-8, and a tempo the player passes over. Within a sixteenth the note-offs
precede the note-ons, every channel message carries its status byte, and the
track ends at tick 6720 right after the last note-offs. The track chunk's
length field (1333) leaves out the closing delta-time and end of track; the
player never reads it.
"""

import sys

TICKS_PER_SIXTEENTH = 105
STEPS = 64

# Per bar: bass root (4 sixteenths), bass pickup (2), chord (ch1, ch2, ch3), top note (ch4).
BARS = [
    (38, 42, (54, 57, 62), 66),  # D:  D2, F#2 | F#3 A3 D4 | F#4
    (40, 42, (55, 59, 64), 67),  # Em: E2, F#2 | G3 B3 E4  | G4
    (43, 44, (55, 59, 62), 71),  # G:  G2, G#2 | G3 B3 D4  | B4
    (45, 40, (57, 61, 64), 69),  # A:  A2, E2  | A3 C#4 E4 | A4
]
ROOT_AT, ROOT_LENGTH = 0, 4
PICKUP_AT, PICKUP_LENGTH = 14, 2
CHORD_AT = (5, 11)
TOP_AT = 8
SHORT = 2

BASS_VELOCITY = 107
CHORD_VELOCITY = 114
ECHO_VELOCITY = 107

TIMBRE = bytes([0x02, 0x01, 0x03, 0x0F, 0x05, 0x00, 0x02, 0x01, 0x1D, 0x00, 0x01, 0x00, 0x01,
                0x00, 0x03, 0xF6, 0x0F, 0x0F, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01,
                0x00, 0x00])


def notes():
    """(channel, start sixteenth, length in sixteenths, note, velocity) of every note."""
    result = []
    for bar, (root, pickup, chord, top) in enumerate(BARS):
        at = bar * 16
        result.append((0, at + ROOT_AT, ROOT_LENGTH, root, BASS_VELOCITY))
        result.append((0, at + PICKUP_AT, PICKUP_LENGTH, pickup, BASS_VELOCITY))
        for start in CHORD_AT:
            for voice, note in enumerate(chord):
                result.append((1 + voice, at + start, SHORT, note, CHORD_VELOCITY))
        result.append((4, at + TOP_AT, SHORT, top, CHORD_VELOCITY))
    echo_of = {0: 5, 1: 6, 2: 7, 3: 8, 4: 8}
    echoes = []
    for channel, start, length, note, _ in result:
        shift = 12 if channel == 0 else 0
        for sixteenth in range(start, start + length):
            echoes.append((echo_of[channel], sixteenth, 1, note + shift, ECHO_VELOCITY))
    return result + echoes


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def song():
    events = bytearray()
    maker = bytes([0xFF, 0x7F])
    events += b"\x00" + maker + bytes([0x06, 0x00, 0x00, 0x3F, 0x00, 0x02, 0x00])  # melodic mode
    events += b"\x00" + maker + bytes([0x06, 0x00, 0x00, 0x3F, 0x00, 0x03, 0x01])  # bend range 1
    for voice in range(9):
        events += b"\x00" + maker + bytes([0x22, 0x00, 0x00, 0x3F, 0x00, 0x01, voice]) + TIMBRE
    for channel in range(9):
        bend = (0x00, 0x40) if channel < 5 else (0x66, 0x4C)
        events += bytes([0x00, 0xE0 | channel, *bend])
    events += bytes([0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40])  # one second per quarter

    # At each sixteenth, the note-offs first, then the note-ons, each by channel.
    timeline = {}
    for channel, start, length, note, velocity in notes():
        timeline.setdefault(start + length, []).append((0, channel, 0x80 | channel, note, velocity))
        timeline.setdefault(start, []).append((1, channel, 0x90 | channel, note, velocity))
    last = 0
    for sixteenth in sorted(timeline):
        for _, _, status, note, velocity in sorted(timeline[sixteenth]):
            events += varlen((sixteenth - last) * TICKS_PER_SIXTEENTH) + bytes([status, note, velocity])
            last = sixteenth
    assert last == STEPS
    events += bytes([0x00, 0xFF, 0x2F, 0x00])

    header = b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big")
    header += (420).to_bytes(2, "big")
    # The track length leaves out the closing delta-time and end of track.
    track = b"MTrk" + (len(events) - 4).to_bytes(4, "big")
    return header + track + bytes(events)


def source(image):
    lines = [
        "// veltotest's built-in song, written by veltotest/make_builtin_song.py.",
        '#include "veltotest/builtin_song.h"',
        "",
        "constexpr uint8_t builtin_song[builtin_song_length] = {",
    ]
    for offset in range(0, len(image), 16):
        row = image[offset:offset + 16]
        lines.append("    " + " ".join(f"0x{b:02X}," for b in row))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_builtin_song.py OUT.cpp")
    image = song()
    assert len(image) == 1359, len(image)
    with open(sys.argv[1], "w") as out:
        out.write(source(image))


if __name__ == "__main__":
    main()
