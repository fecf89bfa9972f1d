#!/usr/bin/python3
"""Key-to-sound latency of veltoplay's keyboard, end to end, through a sound
server of the bench's own (the headless one of the sound server test).

    key_latency.py VELTOPLAY [KEYS]

veltoplay runs its keyboard on a pseudo-terminal with a plain sine instrument,
playing to the server; the server's null sink is recorded. Each key (Z) is
written to the terminal at a known moment, and the latency is the time from
that write to the moment the first non-silent sample passed the sink, placed
by its number in the gapless recording (so the delays with which the bench
itself is woken do not count). The recording path's shortest delay is counted
in, so the figures are an upper bound. Prints every key's latency, the median
and the worst, and then how many milliseconds of the demo phrase's notes were
silent (gaps: the sound device ran dry)."""

import os
import pty
import select
import signal
import struct
import sys
import tempfile
import threading
import time
import fcntl
import termios

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "audio"))
import sound_server_test as sound  # noqa: E402

import subprocess  # noqa: E402

RATE = sound.RECORD_RATE
SILENCE = 300          # the sine's peak is over 4,000
KEY_EVERY = 1.0        # s: the note (0.6 s) and its release are over by the next key
SETTLE = 1.5           # s after the screen is ready, for the sound to run steadily


def sine_instrument(path):
    """Carrier alone, full level, instant attack and release; modulator silent."""
    #           ksl mul fb att sl sus dec rel out trm vib rs fm
    modulator = [0, 1, 0, 0, 0, 1, 0, 0, 63, 0, 0, 0, 1]
    carrier = [0, 1, 0, 15, 0, 1, 0, 15, 0, 0, 0, 0, 0]
    with open(path, "wb") as out:
        out.write(bytes(2) + struct.pack("<28H", *(modulator + carrier + [0, 0])) + bytes(20) + b"\x01\x00")


class TimedRecorder:
    """Records the sink's monitor in small blocks and notes when each arrived."""

    def __init__(self, server):
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % sound.SINK, "--raw", "--format=s16le", "--channels=1",
             "--rate=%d" % RATE, "--latency-msec=1"],
            env=server.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            preexec_fn=sound.die_with_the_test)
        self.lock = threading.Lock()
        self.blocks = []  # (arrival time, first sample number, samples)
        self.total = 0
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        fd = self.process.stdout.fileno()
        rest = b""
        while True:
            data = os.read(fd, 4096)
            arrived = time.monotonic()
            if not data:
                return
            data = rest + data
            whole = len(data) // 2 * 2
            rest = data[whole:]
            samples = struct.unpack("<%dh" % (whole // 2), data[:whole])
            with self.lock:
                self.blocks.append((arrived, self.total, samples))
                self.total += len(samples)

    def time_of_sample(self, number, blocks):
        """When sample `number` passed the sink. Each block arrives no earlier
        than its last sample passed, and between neighbouring blocks the
        recording runs at its rate: the earliest start that fits the blocks
        of the second around the sample places it, free of the delays with
        which this reader was woken (a recorder that fell behind and lost
        samples longer ago does not count)."""
        near = [(arrived, first, samples) for arrived, first, samples in blocks
                if abs(first - number) <= RATE]
        start = min(arrived - (first + len(samples)) / RATE for arrived, first, samples in near)
        return start + number / RATE

    def first_sound_after(self, moment, limit):
        """The time at which the first non-silent sample after `moment` passed
        the sink, or None."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            with self.lock:
                blocks = list(self.blocks)
            for arrived, first, samples in blocks:
                if arrived < moment:
                    continue
                for index, value in enumerate(samples):
                    if abs(value) > SILENCE:
                        return self.time_of_sample(first + index, blocks)
            time.sleep(0.005)
        return None

    def silent_ms_in_phrase(self, moment):
        """Milliseconds of silence inside the eight scale notes (0.25 s each,
        0.3 s apart) of the demo phrase recorded after `moment`."""
        with self.lock:
            blocks = list(self.blocks)
        samples = [value for arrived, _, block in blocks if arrived >= moment for value in block]
        loud = [index for index, value in enumerate(samples) if abs(value) > SILENCE]
        if not loud:
            return 1000
        onset = loud[0]
        ms = RATE // 1000
        silent = 0
        for note in range(8):
            start = onset + int(note * 0.3 * RATE)
            for block in range(5, 245):
                part = samples[start + block * ms: start + (block + 1) * ms]
                if not part or max(abs(value) for value in part) <= SILENCE:
                    silent += 1
        return silent

    def stop(self):
        sound.stop_process(self.process)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        sys.exit(2)
    veltoplay = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    with tempfile.TemporaryDirectory(prefix="velto-latency-") as folder:
        server = sound.SoundServer(folder)
        child = None
        try:
            recorder = TimedRecorder(server)
            instrument = os.path.join(folder, "SINE.INS")
            sine_instrument(instrument)
            env = dict(server.env, TERM="xterm", VELTO_AUDIO="pulse", VELTO_CARD="emulated")
            env.pop("VELTO_CAPTURE", None)
            env.pop("VELTO_STOP_AFTER", None)
            child, terminal = pty.fork()
            if child == 0:
                os.execve(veltoplay, [veltoplay, instrument], env)
            fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            output = b""
            deadline = time.monotonic() + 10
            while b"F10 quit" not in output and time.monotonic() < deadline:
                if select.select([terminal], [], [], 0.05)[0]:
                    output += os.read(terminal, 65536)
            if b"F10 quit" not in output:
                sound.fail("the keyboard screen did not open:\n" + output.decode(errors="replace")[-2000:])

            def drain(seconds):
                end = time.monotonic() + seconds
                while time.monotonic() < end:
                    if select.select([terminal], [], [], 0.01)[0]:
                        try:
                            os.read(terminal, 65536)
                        except OSError:  # the program has ended
                            return

            drain(SETTLE)
            latencies = []
            for _ in range(keys):
                pressed = time.monotonic()
                os.write(terminal, b"z")
                heard = recorder.first_sound_after(pressed, KEY_EVERY)
                if heard is None:
                    sound.fail("no sound reached the sink within %.1f s of a key" % KEY_EVERY)
                latencies.append(1000 * (heard - pressed))
                print("key %2d: %5.1f ms" % (len(latencies), latencies[-1]))
                drain(KEY_EVERY - (time.monotonic() - pressed))
            ordered = sorted(latencies)
            print("median %.1f ms, worst %.1f ms over %d keys" % (ordered[len(ordered) // 2], ordered[-1], keys))
            # The short queue must still play without gaps: the demo phrase's
            # notes, recorded whole, may have no silent millisecond inside them.
            started = time.monotonic()
            os.write(terminal, b" ")
            drain(4.5)
            os.write(terminal, b"\x1b")
            drain(0.5)
            print("demo phrase: %d silent ms inside its notes" % recorder.silent_ms_in_phrase(started))
        finally:
            if child:
                try:
                    os.kill(child, signal.SIGTERM)
                    os.waitpid(child, 0)
                except (ProcessLookupError, ChildProcessError):
                    pass
            recorder.stop()
            server.stop()


if __name__ == "__main__":
    main()
