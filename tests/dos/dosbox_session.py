"""Runs DOS programs inside dosbox without a screen and reads back what they left.

A session is a folder mounted as drive C:. Each command runs from a batch file
that the [autoexec] section calls, with its output redirected to a file in C:, and its exit status is
written next to it by a chain of IF ERRORLEVEL tests (DOS has no other way to
show a status); dosbox ends with `exit`.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

# IF ERRORLEVEL n is true for a status of n or more: the last threshold passed
# is the status. The thresholds cover every status the programs give (0, 1, 255)
# and its neighbours, so any other status shows up as a different number.
STATUS_THRESHOLDS = list(range(1, 10)) + [128, 254, 255]

DOSBOX_TIMEOUT = 120


def require_dosbox():
    if shutil.which("dosbox") is None:
        print("dosbox is not installed: the DOS programs cannot be run here")
        sys.exit(SKIP)


class Run:
    def __init__(self, output, status):
        self.output = output
        self.status = status


class DosboxSession:
    def __init__(self, programs):
        self.root = tempfile.mkdtemp(prefix="velto-dos-")
        self.drive = os.path.join(self.root, "c")
        os.mkdir(self.drive)
        for program in programs:
            shutil.copy(program, self.drive)
        self.commands = []

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.drive, name)

    def add(self, command_line, folder=""):
        """Queues a command, run in `folder` of C: (the root by default); returns
        its index for result(). Output and status files stay in the root."""
        index = len(self.commands)
        self.commands.append((command_line, folder))
        return index

    def _write_batch(self):
        """The queued commands as C:\\RUN.BAT: dosbox keeps only 4 KiB of
        [autoexec], which calls the batch and then ends dosbox."""
        lines = ["@echo off"]
        for index, (command, folder) in enumerate(self.commands):
            lines.append("CD \\" + folder)
            lines.append("%s > \\OUT%d.TXT" % (command, index))
            lines.append("ECHO 0 >> \\ST%d.TXT" % index)
            for threshold in STATUS_THRESHOLDS:
                lines.append("IF ERRORLEVEL %d ECHO %d >> \\ST%d.TXT" % (threshold, threshold, index))
        with open(self.path("RUN.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n")
        return "@echo off\nmount c %s\nc:\nCALL RUN.BAT\nexit\n" % self.drive

    def _write_config(self):
        config = os.path.join(self.root, "dosbox.conf")
        with open(config, "w") as f:
            f.write(
                "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
                "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed 30000\n"
                "[mixer]\nrate=22050\n"
                # dosbox's emulated FM chip answers at 0x388, as an OPL2.
                "[sblaster]\nsbtype=sb16\noplmode=opl2\n"
                "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                "[autoexec]\n" + self._write_batch())
        return config

    def start(self, display=None):
        """Starts dosbox; returns the process. Without a display it draws nowhere."""
        environment = dict(os.environ, HOME=self.root, SDL_AUDIODRIVER="dummy")
        if display is None:
            environment["SDL_VIDEODRIVER"] = "dummy"
            environment.pop("DISPLAY", None)
        else:
            environment["DISPLAY"] = display
            environment.pop("SDL_VIDEODRIVER", None)
        self.log = open(os.path.join(self.root, "dosbox.log"), "w")
        return subprocess.Popen(["dosbox", "-conf", self._write_config()], cwd=self.root,
                                stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                env=environment)

    def finish(self, process, timeout=DOSBOX_TIMEOUT):
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            raise AssertionError("dosbox did not finish within %d s: a program hangs" % timeout)
        finally:
            self.log.close()

    def run(self):
        self.finish(self.start())

    def result(self, index):
        """Output (CR LF as LF) and exit status of a queued command, None if it never ran."""
        output_path = self.path("OUT%d.TXT" % index)
        status_path = self.path("ST%d.TXT" % index)
        if not os.path.exists(status_path):
            return Run(None, None)
        with open(output_path, "rb") as f:
            output = f.read().replace(b"\r\n", b"\n").decode("latin-1")
        with open(status_path) as f:
            status = int(f.read().split()[-1])
        return Run(output, status)
