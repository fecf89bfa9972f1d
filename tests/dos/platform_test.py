"""The DOS platform layer, exercised inside dosbox by DOSCHECK.COM."""
import os
import sys
import unittest

from dosbox_session import DosboxSession, require_dosbox

BIN = os.path.abspath(os.environ.get("VELTO_BIN", ""))


class PlatformLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = DosboxSession([os.path.join(BIN, "DOSCHECK.COM")])
        s = cls.session
        with open(s.path("KEEP.BIN"), "wb") as f:
            f.write(b"kept content")
        with open(s.path("FULL.BIN"), "wb") as f:
            f.write(b"x" * 5000)
        for name in ["A.INS", "B1.INS", "B2.INS", "BX.TXT"]:
            open(s.path(name), "wb").close()
        os.mkdir(s.path("DIR.INS"))
        os.mkdir(s.path("SUB"))
        with open(s.path("SUB/TARGET.BIN"), "wb") as f:
            f.write(b"old target")
        cls.arguments = [
            ("ARGS", "[ARGS]\nargc=2\n"),
            ("ARGS  one\ttwo   /p388  ", "[ARGS][one][two][/p388]\nargc=5\n"),
            ("ARGS lower Mixed /A", "[ARGS][lower][Mixed][/A]\nargc=5\n"),
            # Near the longest command tail DOS passes (126 characters).
            ("ARGS " + " ".join("W%d" % n for n in range(30)),
             "[ARGS]" + "".join("[W%d]" % n for n in range(30)) + "\nargc=32\n"),
        ]
        cls.argument_runs = [s.add("DOSCHECK.COM " + line) for line, _ in cls.arguments]
        cls.print_run = s.add("DOSCHECK.COM PRINT")
        cls.ticks_run = s.add("DOSCHECK.COM TICKS")
        cls.files_run = s.add("DOSCHECK.COM FILES")
        # Working copies stopped runs left: only the exact form of one is removed.
        os.mkdir(s.path("OLD"))
        cls.old_files = ["~VT0A1F2.$$$", "~VT1.$$$", "~VT0000G.$$$", "NOTES.$$$", "~VT00001.BNK"]
        for name in cls.old_files:
            with open(s.path("OLD/" + name), "wb") as f:
                f.write(b"left")
        cls.stale_run = s.add("DOSCHECK.COM STALE")
        cls.stop_run = s.add("DOSCHECK.COM STOP")
        cls.no_arguments_run = s.add("DOSCHECK.COM")
        s.run()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def test_command_tail_splits_into_arguments(self):
        for (line, expected), index in zip(self.arguments, self.argument_runs):
            with self.subTest(line=line):
                run = self.session.result(index)
                self.assertEqual(run.output, expected + "constructors ran: yes\n")
                self.assertEqual(run.status, 0)

    def test_exit_status_reaches_dos(self):
        self.assertEqual(self.session.result(self.no_arguments_run).status, 9)

    def test_console_output_ends_lines_with_cr_lf(self):
        with open(self.session.path("OUT%d.TXT" % self.print_run), "rb") as f:
            raw = f.read()
        long_text = b"0123456789" * 14
        self.assertEqual(raw, b"line one\r\ntext|Z|%d|%%|\r\n\r\nstarts with a break"
                              b"long: " + long_text + b".\r\n")

    def test_tick_counter_moves_by_one(self):
        run = self.session.result(self.ticks_run)
        self.assertEqual(run.status, 0, "the tick counter did not move")
        self.assertEqual(run.output, "tick step 1\n")

    def test_file_services(self):
        run = self.session.result(self.files_run)
        self.assertEqual(run.status, 0)
        expected = [
            "create new, exists flag: 0",
            "write 0 bytes: 0",
            "length after writes: 3",
            "extend to 1000: 0",
            "length: 1000",
            "write after extending: 1",
            "read back: 1000",
            "start: abcd",
            "nonzero bytes added: 0",
            "cut to 300: 0",
            "length: 300",
            "read at kept position: 2",
            "position kept: ",
            "close: 0",
            "read over the end: 2",
            "create new over KEEP.BIN: -1",
            "exists flag: 1",
            "error: 80",
            "create new in a missing folder: -1",
            "exists flag: 0",
            "open missing: -1",
            "error: 2",
            "delete missing: -1",
            "error kept: 2",
            "length after emptying: 0",
            "read KEEP.BIN: 12",
            "text: kept cZntent",
            "write to a read-only handle: 0",
            "delete FULL.BIN: 0",
            "sibling: 0",
            "sibling folder: SUB",
            "replace: 0",
            "sibling left: -1",
            "too small for a sibling: -1",
            "search *.INS: A.INS B1.INS B2.INS",
            "search SUB\\*.*: TARGET.BIN",
            "search C:B?.INS: B1.INS B2.INS",
            "search *.XYZ:",
            "separators: 110",
        ]
        lines = run.output.splitlines()
        for position, line in enumerate(expected):
            with self.subTest(step=position):
                self.assertLess(position, len(lines), "output ends early")
                # The search order is the directory's; only the set is fixed.
                if line.startswith("search"):
                    head, _, names = line.partition(":")
                    got_head, _, got_names = lines[position].partition(":")
                    self.assertEqual((got_head, sorted(got_names.split())), (head, sorted(names.split())))
                else:
                    self.assertEqual(lines[position], line)
        self.assertEqual(len(lines), len(expected))

    def test_ctrl_c_removes_the_working_copy_and_ends_with_status_1(self):
        run = self.session.result(self.stop_run)
        self.assertEqual(run.output, "sibling: 0\nwritten: 4\nother open: 0\n")
        self.assertEqual(run.status, 1)
        self.assertEqual(sorted(os.listdir(self.session.path("SUB"))), ["TARGET.BIN"])

    def test_working_copies_of_stopped_runs_are_removed(self):
        run = self.session.result(self.stale_run)
        self.assertEqual(run.status, 0)
        kept = sorted(name for name in self.old_files if name != "~VT0A1F2.$$$")
        head, _, names = run.output.splitlines()[-1].partition(":")
        self.assertEqual(run.output.splitlines()[:2], ["sibling: 0", "delete sibling: 0"])
        self.assertEqual((head, sorted(names.split())), ("search OLD\\*.*", kept))
        self.assertEqual(sorted(os.listdir(self.session.path("OLD"))), kept)

    def test_files_left_on_disk(self):
        s = self.session
        with open(s.path("GROW.BIN"), "rb") as f:
            self.assertEqual(f.read(), b"abcd" + bytes(296))
        with open(s.path("SUB/TARGET.BIN"), "rb") as f:
            self.assertEqual(f.read(), b"new")
        self.assertFalse(os.path.exists(s.path("FULL.BIN")))
        self.assertEqual(sorted(os.listdir(s.path("SUB"))), ["TARGET.BIN"])


if __name__ == "__main__":
    require_dosbox()
    unittest.main()
