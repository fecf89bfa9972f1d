"""DOSBox records VELTOTST.COM playing on its emulated OPL2 as a DRO capture (its
raw OPL capture key, Ctrl+Alt+F7, typed into its window under Xvfb). veltoplay
reads that file, written by a program we did not write, and the register stream
in it must be the one veltotest writes on the host (our VGM capture of the same
song), from the song's first key-on: the opening register dump against the
host's registers at that key-on, then every write in order, at the same times
up to the phase of the BIOS tick at which each run started.

What DOSBox leaves out, so the host stream is read the same way: writes that
repeat a register's value, registers outside its register map (the timers
0x02-0x04 and registers with no effect), and in the opening dump the key-on
registers 0xB0-0xB8, which it skips whole (block and F-number bits included)."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from dosbox_session import DosboxSession, require_dosbox
from veltotest_test import VirtualScreen, wait_for

BIN = os.path.abspath(os.environ.get("VELTO_BIN", ""))
HOST_VELTOTEST = os.environ.get("VELTO_HOST_VELTOTEST", "")
VELTOPLAY = os.environ.get("VELTO_VELTOPLAY", "")

CHIP_RATE = 3579545 / 72  # samples per second of the register logs veltoplay writes

# Seconds of song DOSBox records; the host run plays longer, so its stream covers the capture.
CAPTURE_SECONDS = 8
HOST_SECONDS = CAPTURE_SECONDS + 6


def dosbox_register_map():
    """The registers DOSBox's DRO capture records from the first register set."""
    registers = {0x01, 0x05, 0x08, 0xBD}
    for i in range(24):
        if i & 7 < 6:
            registers.update(base + i for base in (0x20, 0x40, 0x60, 0x80, 0xE0))
    for channel in range(9):
        registers.update(base + channel for base in (0xA0, 0xB0, 0xC0))
    return registers


def is_key_on(register, value, before):
    if 0xB0 <= register <= 0xB8:
        return bool(value & 0x20) and not before & 0x20
    if register == 0xBD:
        return bool(value & 0x1F & ~before) and bool(value & 0x20)
    return False


def read_log(path):
    """A register log as veltoplay writes it: [(milliseconds, register, value)]."""
    writes = []
    samples = 0
    with open(path) as f:
        for line in f:
            words = line.split("#")[0].split()
            if not words:
                continue
            if words[0] == "s":
                samples += int(words[1])
            elif words[0] == "w":
                writes.append((samples * 1000 / CHIP_RATE, int(words[1], 16), int(words[2], 16)))
            else:
                raise AssertionError("unexpected line in %s: %r" % (path, line))
    return writes


def veltoplay_log(capture, log):
    run = subprocess.run([VELTOPLAY, capture, log], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError("veltoplay %s %s: status %d: %s" % (capture, log, run.returncode, run.stderr))
    return read_log(log)


def host_stream(writes):
    """The host's registers at the song's first key-on (as DOSBox's dump gives
    them) and the writes from that key-on on that DOSBox would record."""
    recorded = dosbox_register_map() - {0x04}
    cache = [0] * 256
    state = None
    stream = []
    for at, register, value in writes:
        if state is None and is_key_on(register, value, cache[register]):
            state = {r: cache[r] for r in recorded if cache[r] and not 0xB0 <= r <= 0xB8}
            if 0xBD in state:
                state[0xBD] &= ~0x1F
            state = {r: v for r, v in state.items() if v}
            start = at
        if state is not None and register in recorded and cache[register] != value:
            stream.append((at - start, register, value))
        cache[register] = value
    return state, stream


def dro_stream(writes):
    """The DRO's opening dump (every write before the first key-on) and the rest."""
    state = {}
    for index, (at, register, value) in enumerate(writes):
        if is_key_on(register, value, state.get(register, 0)):
            return state, [(t - at, r, v) for t, r, v in writes[index:]]
        state[register] = value
    raise AssertionError("the DRO capture holds no key-on")


class DosboxDroCapture(unittest.TestCase):
    def setUp(self):
        for tool in ("setxkbmap",):
            if shutil.which(tool) is None:
                raise AssertionError("%s is not installed: DOSBox's capture key cannot be freed" % tool)
        for path, what in ((HOST_VELTOTEST, "VELTO_HOST_VELTOTEST"), (VELTOPLAY, "VELTO_VELTOPLAY")):
            if not os.path.isfile(path):
                raise AssertionError("%s does not name the program: %r" % (what, path))
        self.work = tempfile.mkdtemp(prefix="velto-dro-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def capture_in_dosbox(self):
        session = DosboxSession([os.path.join(BIN, "VELTOTST.COM"), os.path.join(BIN, "DOSCHECK.COM")])
        captures = os.path.join(session.root, "captures")
        os.mkdir(captures)
        write_config = session._write_config

        def config_with_capture_folder():
            path = write_config()
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("[dosbox]\n", "[dosbox]\ncaptures=%s\n" % captures, 1))
            return path

        session._write_config = config_with_capture_folder
        # DOSCHECK waits for a key so that the capture is armed before the song
        # starts: DOSBox then records from the song's first key-on.
        gate = session.add("DOSCHECK.COM KEYS 1")
        song = session.add("VELTOTST.COM")
        screen = VirtualScreen()
        dosbox = None
        try:
            dosbox = session.start(display=screen.display)
            window = screen.xdotool("search", "--sync", "--class", "dosbox", timeout=60).stdout.split()[0]
            # The X server turns Ctrl+Alt+F7 into a console switch and swallows it,
            # unless its keyboard map leaves such keys to the programs.
            subprocess.run(["setxkbmap", "-display", screen.display, "-option", "srvrkeys:none"], check=True,
                           timeout=30)
            wait_for(lambda: os.path.exists(session.path("OUT%d.TXT" % gate)), 60, "DOSCHECK to wait for a key")
            time.sleep(1)
            screen.type_keys(window, "ctrl+alt+F7")
            time.sleep(0.5)
            screen.type_keys(window, "a")
            wait_for(lambda: os.path.exists(session.path("OUT%d.TXT" % song)), 60, "VELTOTST to start")
            time.sleep(CAPTURE_SECONDS)
            screen.type_keys(window, "ctrl+alt+F7")
            time.sleep(0.5)
            screen.type_keys(window, "space")
            session.finish(dosbox, timeout=60)
            self.assertEqual(session.result(song).status, 0)
            with open(os.path.join(session.root, "dosbox.log")) as f:
                log = f.read()
            self.assertIn("Capturing Raw Opl", log, "DOSBox did not start its OPL capture")
            made = os.listdir(captures)
            self.assertEqual(made, ["veltotst_000.dro"])
            target = os.path.join(self.work, "dosbox.dro")
            shutil.copy(os.path.join(captures, made[0]), target)
            return target
        finally:
            if dosbox is not None and dosbox.poll() is None:
                dosbox.kill()
                dosbox.wait()
            screen.close()
            session.close()

    def capture_on_host(self):
        target = os.path.join(self.work, "host.vgm")
        environment = dict(os.environ, VELTO_STOP_AFTER=str(HOST_SECONDS), VELTO_AUDIO="none",
                           VELTO_CAPTURE=target, VELTO_CARD="emulated")
        run = subprocess.run([HOST_VELTOTEST], stdin=subprocess.DEVNULL, capture_output=True, env=environment,
                             timeout=300)
        self.assertEqual(run.returncode, 0, run.stderr)
        return target

    def test_dosbox_capture_holds_the_hosts_register_stream(self):
        dro = veltoplay_log(self.capture_in_dosbox(), os.path.join(self.work, "dosbox.log"))
        host = veltoplay_log(self.capture_on_host(), os.path.join(self.work, "host.log"))
        dump, dosbox_writes = dro_stream(dro)
        host_state, host_writes = host_stream(host)
        self.assertEqual(dump, host_state, "DOSBox's opening dump and the host's registers at the first key-on")

        # Several loops of the song's bass line and chords.
        self.assertGreater(len(dosbox_writes), 100)
        self.assertGreaterEqual(len(host_writes), len(dosbox_writes))
        for index, (dosbox_write, host_write) in enumerate(zip(dosbox_writes, host_writes)):
            self.assertEqual(dosbox_write[1:], host_write[1:],
                             "write %d: DOSBox %s, host %s" % (index, dosbox_write, host_write))

        # Each run's song starts at its own point of a BIOS tick (54.9 ms); from
        # the first tick on, every write falls at the same time in both, to the
        # DRO's millisecond and the wait loop's jitter.
        offsets = [d[0] - h[0] for d, h in zip(dosbox_writes, host_writes) if h[0] > 60]
        self.assertTrue(offsets)
        offsets.sort()
        phase = offsets[len(offsets) // 2]
        self.assertLess(abs(phase), 55, "the runs differ by more than a BIOS tick")
        self.assertLess(offsets[-1] - offsets[0], 6, "writes drift apart: %s .. %s ms" % (offsets[0], offsets[-1]))


if __name__ == "__main__":
    require_dosbox()
    unittest.main()
