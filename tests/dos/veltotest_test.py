"""VELTOTST.COM inside dosbox: the card at 0x388 answers, another port does not,
and a key typed into the dosbox window stops the song."""
import os
import shutil
import subprocess
import time
import unittest

from dosbox_session import DosboxSession, require_dosbox

BIN = os.path.abspath(os.environ.get("VELTO_BIN", ""))
BANNER = "Velto Test Program V1.6"


def program(name):
    return os.path.join(BIN, name)


class VirtualScreen:
    """An X server of its own on a free display number, for dosbox's window."""

    def __init__(self):
        for tool in ("Xvfb", "xdotool"):
            if shutil.which(tool) is None:
                raise AssertionError("%s is not installed: keys cannot reach dosbox" % tool)
        # Another X server may take a number between the check and the start: try the next.
        for number in range(71, 200):
            if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
                continue
            self.display = ":%d" % number
            self.server = subprocess.Popen(["Xvfb", self.display, "-nolisten", "tcp", "-screen", "0",
                                            "800x600x24"], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 20
            while self.server.poll() is None and time.monotonic() < deadline:
                if os.path.exists("/tmp/.X11-unix/X%d" % number):
                    return
                time.sleep(0.1)
            self.close()
        raise AssertionError("Xvfb did not start on any free display")

    def xdotool(self, *arguments, timeout=30):
        return subprocess.run(["xdotool", *arguments], env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=timeout)

    def type_keys(self, window, *keys):
        # Without a window manager only focusing works, not activating.
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--delay", "150", *keys)

    def close(self):
        if self.server.poll() is None:
            self.server.terminate()
            self.server.wait(timeout=10)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


class CardNotFound(unittest.TestCase):
    def test_other_port_reports_no_card(self):
        session = DosboxSession([program("VELTOTST.COM")])
        try:
            runs = [session.add("VELTOTST.COM /p2A0"), session.add("VELTOTST.COM -P2a0")]
            session.run()
            for index in runs:
                with self.subTest(command=session.commands[index][0]):
                    run = session.result(index)
                    self.assertEqual(run.status, 1)
                    banner, rest = run.output.split("\n", 1)
                    self.assertTrue(banner.startswith(BANNER), banner)
                    self.assertEqual(rest, "\nVelto board not found!\n")
        finally:
            session.close()


class KeyStopsTheSong(unittest.TestCase):
    def test_card_plays_until_a_key_then_exits_0(self):
        session = DosboxSession([program("VELTOTST.COM"), program("DOSCHECK.COM")])
        screen = VirtualScreen()
        dosbox = None
        try:
            song = session.add("VELTOTST.COM")
            keys = session.add("DOSCHECK.COM KEYS 3")
            dosbox = session.start(display=screen.display)
            found = screen.xdotool("search", "--sync", "--class", "dosbox", timeout=60)
            window = found.stdout.split()[0]

            # The redirection makes the output file just before the program starts.
            wait_for(lambda: os.path.exists(session.path("OUT%d.TXT" % song)), 60, "VELTOTST to start")
            time.sleep(4)
            self.assertIsNone(dosbox.poll(), "dosbox ended before any key was sent")
            self.assertFalse(os.path.exists(session.path("ST%d.TXT" % song)),
                             "VELTOTST ended before any key was sent")
            screen.type_keys(window, "space")

            # Then the keyboard itself: an extended key reads as 0 and its scan code.
            wait_for(lambda: os.path.exists(session.path("OUT%d.TXT" % keys)), 60,
                     "VELTOTST to end after the key")
            time.sleep(1)
            screen.type_keys(window, "F1", "a")
            session.finish(dosbox, timeout=60)

            run = session.result(song)
            self.assertEqual(run.status, 0)
            banner, rest = run.output.split("\n", 1)
            self.assertTrue(banner.startswith(BANNER), banner)
            self.assertEqual(rest, "Press any key to stop.\n")

            run = session.result(keys)
            self.assertEqual(run.status, 0)
            self.assertEqual(run.output, "waiting for keys\n0 (waiting=1) 59 97 \n")
        finally:
            if dosbox is not None and dosbox.poll() is None:
                dosbox.kill()
                dosbox.wait()
            screen.close()
            session.close()


if __name__ == "__main__":
    require_dosbox()
    unittest.main()
