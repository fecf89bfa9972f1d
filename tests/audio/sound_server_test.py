#!/usr/bin/python3
"""Plays a program's sound through a sound server of the test's own and checks
what reached the server's null sink: it is not silent, and its pitches are the
expected ones.

    sound_server_test.py tone AUDIO_TONE
        a 440 Hz sine from the audio test program
    sound_server_test.py song VELTOTEST BUILTIN_SONG_CPP
        the test program's built-in song, stopped by a key after a few seconds

The server runs headless with its own runtime folder and home, so that it
neither needs nor disturbs a desktop session, and it is stopped at the end
whatever happens. Every wait is bounded."""

import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy

RECORD_RATE = 48000
SINK = "velto_test"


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
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
             "--disallow-exit", "--use-pid-file=false", "--realtime=false", "--high-priority=false",
             "--disable-shm=true", "--log-target=stderr",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=%s/pulse/native" % self.runtime,
             "-L", "module-null-sink sink_name=%s rate=%d channels=1" % (SINK, RECORD_RATE)],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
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
            env=server.env, stdin=subprocess.DEVNULL, stdout=self.file, stderr=subprocess.DEVNULL)

    def stop(self):
        stop_process(self.process)
        self.file.close()
        return numpy.fromfile(self.path, dtype="<i2").astype(numpy.float64)


def run_measured(command, env, key_after=None, limit=30):
    """Runs the program to its end (a key written to its standard input after
    key_after seconds stops it), and returns its status, output and CPU seconds."""
    started = time.monotonic()
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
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


def strongest_near(frequencies, magnitude, target, tolerance):
    band = (frequencies > target * (1 - tolerance)) & (frequencies < target * (1 + tolerance))
    index = numpy.flatnonzero(band)[numpy.argmax(magnitude[band])]
    return frequencies[index], magnitude[index]


def check_tone(tone_program):
    with tempfile.TemporaryDirectory(prefix="velto-sound-") as folder:
        server = SoundServer(folder)
        try:
            recorder = Recorder(server)
            time.sleep(0.3)
            env = dict(server.env, VELTO_AUDIO="auto")
            status, output, cpu, wall = run_measured([tone_program, "440", "3"], env)
            time.sleep(0.3)
            samples = recorder.stop()
        finally:
            server.stop()
    print(output.strip())
    if status != 0:
        fail("the tone program ended with status %d" % status)
    if "no sound device" in output:
        fail("the tone program found no sound server")
    sound, _ = sounding_part(samples)
    if len(sound) < 2.5 * RECORD_RATE:
        fail("only %.2f s of sound reached the sink, 3 s were played" % (len(sound) / RECORD_RATE))
    frequencies, magnitude = spectrum(sound[RECORD_RATE // 4: 2 * RECORD_RATE])
    peak = frequencies[numpy.argmax(magnitude)]
    if abs(peak - 440) > 1:
        fail("the sine is heard at %.2f Hz, not 440 Hz" % peak)
    print("tone heard at %.2f Hz; %.2f s of sound; cpu %.2f%% of one core over %.2f s"
          % (peak, len(sound) / RECORD_RATE, 100 * cpu / wall, wall))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "tone":
        check_tone(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "song":
        check_song(sys.argv[2], sys.argv[3])
    else:
        print(__doc__)
        sys.exit(2)
    print("PASS")


if __name__ == "__main__":
    main()
