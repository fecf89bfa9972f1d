#!/usr/bin/python3
"""Plays a program's sound through a sound server of the test's own and checks
what reached the server's null sink: it is not silent, and its pitches are the
expected ones.

    sound_server_test.py tone AUDIO_TONE [alsa]
        a 440 Hz sine from the audio test program, straight to the server or
        through ALSA's default device (which leads to the server)
    sound_server_test.py lost AUDIO_TONE [alsa]
        the sine again, while the server stops answering, then dies
    sound_server_test.py song VELTOTEST BUILTIN_SONG_CPP
        the test program's built-in song, stopped by a key after a few seconds

The server runs headless with its own runtime folder and home, so that it
neither needs nor disturbs a desktop session, and it is stopped at the end
whatever happens. Every wait is bounded."""

import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy

RECORD_RATE = 48000
KEY_AFTER_SECONDS = 4
SKIPPED = 77
SINK = "velto_test"


def die_with_the_test():
    """Run in each child before it starts: when the test itself is killed (a
    ctest timeout), its server, recorder and program go with it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class SoundServer:
    def __init__(self, folder):
        self.folder = folder
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(os.path.join(self.runtime, "pulse"), mode=0o700)
        os.makedirs(os.path.join(folder, "home"), mode=0o700)
        os.chmod(self.runtime, 0o700)
        self.env = {key: value for key, value in os.environ.items()
                    if not key.startswith("PULSE_") and key not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(HOME=os.path.join(folder, "home"), XDG_RUNTIME_DIR=self.runtime,
                        XDG_CONFIG_HOME=os.path.join(folder, "home", ".config"))
        self.log = open(os.path.join(folder, "server.log"), "w")
        # Run as root too (CI): --system=false with a private runtime folder is
        # accepted with a warning. No default script: only the modules named here.
        # Without norewinds the null sink falls behind the real clock once a
        # second client has played through it.
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
             "--disallow-exit", "--use-pid-file=false", "--realtime=false", "--high-priority=false",
             "--disable-shm=true", "--log-target=stderr",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=%s/pulse/native" % self.runtime,
             "-L", "module-null-sink sink_name=%s rate=%d channels=1 norewinds=1" % (SINK, RECORD_RATE)],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            preexec_fn=die_with_the_test)
        deadline = time.monotonic() + 10
        while True:
            if self.process.poll() is not None:
                fail("the sound server did not start:\n" + self.server_log())
            probe = subprocess.run(["pactl", "info"], env=self.env, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=10)
            if probe.returncode == 0 and "Default Sink: " + SINK in probe.stdout:
                break
            if time.monotonic() > deadline:
                fail("the sound server did not answer within 10 s:\n" + self.server_log())
            time.sleep(0.1)

    def server_log(self):
        self.log.flush()
        with open(os.path.join(self.folder, "server.log")) as log:
            return log.read()[-3000:]

    def stop(self):
        stop_process(self.process)
        self.log.close()


def stop_process(process):
    if process.poll() is None:
        process.send_signal(signal.SIGCONT)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=5)


class Recorder:
    """Records the null sink's monitor as raw 16-bit mono samples."""

    def __init__(self, server):
        self.path = os.path.join(server.folder, "recording.raw")
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--raw", "--format=s16le", "--channels=1",
             "--rate=%d" % RECORD_RATE, "--latency-msec=20"],
            env=server.env, stdin=subprocess.DEVNULL, stdout=self.file, stderr=subprocess.DEVNULL,
            preexec_fn=die_with_the_test)

    def stop(self):
        stop_process(self.process)
        self.file.close()
        return numpy.fromfile(self.path, dtype="<i2").astype(numpy.float64)


def run_measured(command, env, key_after=None, limit=30, events=()):
    """Runs the program to its end (a key written to its standard input after
    key_after seconds stops it), and returns its status, output, CPU seconds and
    wall seconds. events: (seconds, action) pairs carried out meanwhile."""
    started = time.monotonic()
    pending = sorted(events, key=lambda event: event[0])
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, preexec_fn=die_with_the_test)
    os.set_blocking(process.stdout.fileno(), False)
    output = b""
    key_sent = False
    status = None
    while status is None:
        chunk = process.stdout.read()
        if chunk:
            output += chunk
        if key_after is not None and not key_sent and time.monotonic() - started >= key_after:
            try:
                process.stdin.write(b" ")
                process.stdin.flush()
            except BrokenPipeError:
                pass
            key_sent = True
        while pending and time.monotonic() - started >= pending[0][0]:
            pending.pop(0)[1]()
        pid, wait_status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            status = os.waitstatus_to_exitcode(wait_status)
            process.returncode = status
            break
        if time.monotonic() - started > limit:
            process.kill()
            process.wait()
            fail("%s did not end within %d s; its output:\n%s" % (command[0], limit, output.decode(errors="replace")))
        time.sleep(0.02)
    rest = process.stdout.read()
    output += rest or b""
    wall = time.monotonic() - started
    return status, output.decode(errors="replace"), usage.ru_utime + usage.ru_stime, wall


def sounding_seconds(samples):
    """How much of the recording is sound, in tenths of a second that are not silent."""
    tenth = RECORD_RATE // 10
    blocks = samples[: len(samples) // tenth * tenth].reshape(-1, tenth)
    return 0.1 * int(numpy.sum(numpy.sqrt(numpy.mean(blocks ** 2, axis=1)) > 100))


def sounding_part(samples):
    """The recording from the first sound on, and where that lies."""
    loud = numpy.flatnonzero(numpy.abs(samples) > 300)
    if len(loud) == 0:
        fail("the recording is silent (%d samples, peak %d)" % (len(samples), numpy.abs(samples).max(initial=0)))
    return samples[loud[0]:], loud[0]


def spectrum(samples):
    """Magnitude spectrum with a Hann window, zero-padded for a fine grid."""
    size = 1 << int(numpy.ceil(numpy.log2(len(samples) * 8)))
    magnitude = numpy.abs(numpy.fft.rfft(samples * numpy.hanning(len(samples)), size))
    return numpy.fft.rfftfreq(size, 1.0 / RECORD_RATE), magnitude


# How far a heard pitch may lie from the expected one: the driver rounds its
# F-numbers and bend steps by a few cents. The unbent echo lies 1.2% away.
PITCH_TOLERANCE = 0.003


def near(frequency, target):
    return abs(frequency - target) <= target * PITCH_TOLERANCE




class HarmonicFit:
    """Finds the pitch of a harmonic series in a recording: the fundamental
    whose overtones, as steady sines, explain most of its energy. Where two
    notes lie an octave and a fifth of a semitone apart, single spectral peaks
    blur together; a least-squares fit over a whole series tells them apart."""

    RATE = 3000      # the recording is taken down to this rate first
    HIGHEST = 1400   # overtones are fitted up to here
    SEARCH = 0.02    # around the expected pitch, each way
    STEP = 0.03      # Hz

    def __init__(self, samples):
        spectrum = numpy.fft.rfft(samples)
        length = int(len(samples) * self.RATE / RECORD_RATE)
        self.signal = numpy.fft.irfft(spectrum[: length // 2 + 1], length) * (length / len(samples))
        self.times = numpy.arange(length) / self.RATE
        self.kept = numpy.zeros((length, 0))
        self.remaining = self.signal

    def series(self, fundamental, every=1):
        frequencies = fundamental * numpy.arange(1, int(self.HIGHEST / fundamental) + 1, every)
        phases = 2 * numpy.pi * numpy.outer(self.times, frequencies)
        columns = numpy.hstack([numpy.cos(phases), numpy.sin(phases)])
        if self.kept.shape[1]:
            columns = columns - self.kept @ (self.kept.T @ columns)
        return columns

    def explained(self, fundamental, every):
        columns = self.series(fundamental, every)
        # Overtones that coincide with a kept series add nothing: rcond drops them.
        weights = numpy.linalg.lstsq(columns, self.remaining, rcond=1e-3)[0]
        return float(numpy.sum((columns @ weights) ** 2))

    def best_series(self, expected, every=1):
        """The best fundamental near the expected one, and the share of the
        remaining energy its series explains. every=2 fits the odd overtones
        only: those of a note an octave below another are its own."""
        candidates = numpy.arange(expected * (1 - self.SEARCH), expected * (1 + self.SEARCH), self.STEP)
        energies = [self.explained(candidate, every) for candidate in candidates]
        best = int(numpy.argmax(energies))
        return float(candidates[best]), energies[best] / float(numpy.sum(self.remaining ** 2))

    def keep_series(self, fundamental):
        """Takes the whole series out of what later searches have to explain."""
        basis, _ = numpy.linalg.qr(numpy.hstack([self.kept, self.series(fundamental)]))
        self.kept = basis
        self.remaining = self.signal - basis @ (basis.T @ self.signal)

def skip_without_alsa_plugin(setting):
    if setting == "alsa" and not glob.glob("/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so"):
        print("SKIP: ALSA's plugin for the sound server is not installed")
        sys.exit(SKIPPED)


def play_and_record(command, settings, key_after=None):
    """Runs the command against a sound server of its own while its sink is
    recorded; returns the status, output, CPU and wall time, and the recording."""
    with tempfile.TemporaryDirectory(prefix="velto-sound-") as folder:
        server = SoundServer(folder)
        try:
            recorder = Recorder(server)
            time.sleep(0.3)
            env = dict(server.env, **settings)
            status, output, cpu, wall = run_measured(command, env, key_after=key_after)
            time.sleep(0.3)
            samples = recorder.stop()
        finally:
            server.stop()
    return status, output, cpu, wall, samples


def check_tone(tone_program, setting):
    skip_without_alsa_plugin(setting)
    status, output, cpu, wall, samples = play_and_record([tone_program, "440", "3"], {"VELTO_AUDIO": setting})
    print(output.strip())
    if status != 0:
        fail("the tone program ended with status %d" % status)
    if "playing silently" in output:
        fail("the tone program found no sound server")
    sound, _ = sounding_part(samples)
    heard = sounding_seconds(samples)
    if heard < 2.7:
        fail("%.1f s of sound reached the sink, 3 s were played" % heard)
    frequencies, magnitude = spectrum(sound[RECORD_RATE // 4: 2 * RECORD_RATE])
    peak = frequencies[numpy.argmax(magnitude)]
    if abs(peak - 440) > 1:
        fail("the sine is heard at %.2f Hz, not 440 Hz" % peak)
    print("tone heard at %.2f Hz; %.2f s of sound; cpu %.2f%% of one core over %.2f s"
          % (peak, heard, 100 * cpu / wall, wall))


def check_server_lost(tone_program, setting):
    """A server that stops answering, or dies, in the middle of the sound: the
    program plays on silently at its pace and ends as it would have."""
    skip_without_alsa_plugin(setting)
    for how, action in (("stops answering", signal.SIGSTOP), ("dies", signal.SIGKILL)):
        with tempfile.TemporaryDirectory(prefix="velto-sound-") as folder:
            server = SoundServer(folder)
            try:
                env = dict(server.env, VELTO_AUDIO=setting)
                lose = (1.0, lambda: server.process.send_signal(action))
                status, output, cpu, wall = run_measured([tone_program, "440", "3"], env, limit=20,
                                                         events=[lose])
            finally:
                server.stop()
        print("server %s after 1 s: %s; ended after %.2f s" % (how, " ".join(output.split()), wall))
        if status != 0:
            fail("the tone program ended with status %d when the server %s" % (status, how))
        # Three seconds of sound, the two the program waits for an answer, and a margin.
        if not 2.5 < wall < 8:
            fail("the tone program took %.2f s to play 3 s when the server %s" % (wall, how))


def song_image(source_path):
    """The bytes of the built-in song, read from the array in its source file."""
    with open(source_path) as source:
        text = source.read()
    body = text[text.index("= {") + 3: text.index("};")]
    return bytes(int(value, 16) for value in re.findall(r"0x([0-9A-Fa-f]{2})", body))


def read_varlen(image, position):
    value = 0
    while True:
        byte = image[position]
        position += 1
        value = value * 128 + (byte & 0x7F)
        if not byte & 0x80:
            return value, position


def first_notes(image):
    """The note-ons sounding at the song's first note time, as (channel, note,
    bend, bend range) in the order they come."""
    position = 16 + (int.from_bytes(image[4:8], "big") & 0xFFFF)
    bends = [0x2000] * 16
    bend_range = 1
    running = 0
    tick = 0
    first_tick = None
    notes = []
    while position < len(image):
        delta, position = read_varlen(image, position)
        tick += delta
        if first_tick is not None and tick > first_tick:
            break
        if image[position] & 0x80:
            running = image[position]
            position += 1
        if running == 0xFF:
            kind = image[position]
            position += 1
            if kind == 0x2F:
                break
            if kind == 0x51:  # passed over by five bytes from its type byte
                position += 4
                continue
            length, position = read_varlen(image, position)
            data = image[position: position + length]
            position += length
            if kind == 0x7F and data[:3] == b"\x00\x00\x3f" and int.from_bytes(data[3:5], "big") == 3:
                bend_range = data[5]
        elif running in (0xF0, 0xF7):
            length, position = read_varlen(image, position)
            position += length
        else:
            kind, channel = running & 0xF0, running & 0x0F
            count = 1 if kind in (0xC0, 0xD0) else 2
            data = image[position: position + count]
            position += count
            if kind == 0xE0:
                bends[channel] = data[1] * 128 + data[0]
            elif kind == 0x90 and data[1] > 0:
                if first_tick is None:
                    first_tick = tick
                notes.append((channel, data[0], bends[channel], bend_range))
    return notes


def note_frequency(note, bend, bend_range):
    semitones = note - 69 + (bend - 0x2000) / 0x2000 * bend_range
    return 440.0 * 2 ** (semitones / 12)


# The first notes hold for four sixteenths (at least 0.88 s), and each sixteenth
# strikes them anew, which restarts their phase. A stretch this short fits
# inside one sixteenth; of the stretches tried, the one the two series explain
# best lies inside one note.
NOTE_STRETCH = 0.19


def steadiest_first_notes(sound, bass, echo):
    """The pitches of channels 0 and 5 in the steadiest stretch of the first
    notes: (bass, its share, echo, its share, where the stretch starts)."""
    best = None
    for start in numpy.arange(0.02, 0.85 - NOTE_STRETCH, 0.05):
        stretch = sound[int(start * RECORD_RATE): int((start + NOTE_STRETCH) * RECORD_RATE)]
        analysis = HarmonicFit(stretch)
        heard_bass, bass_share = analysis.best_series(bass, every=2)
        analysis.keep_series(heard_bass)
        heard_echo, echo_share = analysis.best_series(echo)
        if best is None or echo_share > best[3]:
            best = (heard_bass, bass_share, heard_echo, echo_share, float(start))
    return best


def check_song(veltotest, song_source):
    expected = [(channel, note_frequency(note, bend, bend_range))
                for channel, note, bend, bend_range in first_notes(song_image(song_source))
                if channel in (0, 5)]
    if len(expected) != 2:
        fail("the song's first notes on channels 0 and 5 were not found: %r" % expected)
    status, output, cpu, wall, samples = play_and_record(
        [veltotest], {"VELTO_AUDIO": "auto", "VELTO_CARD": "emulated"}, key_after=KEY_AFTER_SECONDS)
    print(output.strip())
    if status != 0:
        fail("veltotest ended with status %d" % status)
    if "playing silently" in output:
        fail("veltotest did not reach the sound server")
    sound, onset = sounding_part(samples)
    heard = sounding_seconds(samples)
    if heard < KEY_AFTER_SECONDS - 1.5:
        fail("only %.1f s of sound reached the sink before the key" % heard)
    bass, echo = (dict(expected)[channel] for channel in (0, 5))
    heard_bass, bass_share, heard_echo, echo_share, start = steadiest_first_notes(sound, bass, echo)
    print("steadiest stretch of the first notes: %.2f s to %.2f s after the onset" % (start, start + NOTE_STRETCH))
    print("channel 0: expected %.2f Hz, heard %.2f Hz (odd overtones explain %.0f%% of the sound)"
          % (bass, heard_bass, 100 * bass_share))
    print("channel 5: expected %.2f Hz, heard %.2f Hz (explains %.0f%% of what remains)"
          % (echo, heard_echo, 100 * echo_share))
    if not near(heard_bass, bass) or bass_share < 0.03:
        fail("channel 0's note (%.2f Hz) is not what is heard" % bass)
    if not near(heard_echo, echo) or echo_share < 0.5:
        fail("channel 5's bent note (%.2f Hz) is not what is heard" % echo)
    print("sound from %.2f s, %.1f s of it; cpu %.2f%% of one core over %.2f s"
          % (onset / RECORD_RATE, heard, 100 * cpu / wall, wall))


def main():
    missing = [tool for tool in ("pulseaudio", "pactl", "parec") if shutil.which(tool) is None]
    if missing:
        print("SKIP: not installed: " + " ".join(missing))
        sys.exit(SKIPPED)
    if len(sys.argv) in (3, 4) and sys.argv[1] == "tone":
        check_tone(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "auto")
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "lost":
        check_server_lost(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "auto")
    elif len(sys.argv) == 4 and sys.argv[1] == "song":
        check_song(sys.argv[2], sys.argv[3])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "lost":
        check_server_lost(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "auto")
    elif len(sys.argv) == 4 and sys.argv[1] == "song":
        check_song(sys.argv[2], sys.argv[3])
    else:
        print(__doc__)
        sys.exit(2)
    print("PASS")


if __name__ == "__main__":
    main()
