"""TONEKIT.COM inside dosbox against the host's tonekit: the same command lines
on the same files give the same text, the same exit status and byte-identical
banks and instrument files.

File names are upper case: DOS's directory search delivers them so, and then
both machines store and write the same names."""
import os
import random
import shutil
import subprocess
import tempfile
import unittest

from dosbox_session import DosboxSession, require_dosbox

BIN = os.path.abspath(os.environ.get("VELTO_BIN", ""))
HOST_TONEKIT = os.environ.get("VELTO_HOST_TONEKIT", os.path.join(BIN, "tonekit"))

generator = random.Random(3812)


def instrument(length=80):
    """An instrument file: random words, the written form's zeros and tail word."""
    record = bytes(generator.randrange(256) for _ in range(min(length, 58)))
    if length <= 58:
        return record
    return record + bytes(20) + b"\x01\x00" + bytes(generator.randrange(256) for _ in range(length - 80))


def instruments(names, length=80):
    return {name: instrument(length) for name in names}


def random_names(count):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    names = set()
    while len(names) < count:
        size = generator.randrange(1, 9)
        names.add(generator.choice(letters[:26]) + "".join(generator.choice(letters) for _ in range(size - 1)))
    return sorted(names)


# Each scenario: the files of its folder ('/' for a subfolder, '' content for a
# folder of that name), then command lines run in order in that folder.
SCENARIOS = {
    "usage": (
        {},
        ["", "BANK.BNK", "/p", "/x"],
    ),
    "refusals": (
        {"OLD.BNK": b"VELTO-kept as it is"},
        ["/p /a", "/a BANK.BNK", "/g MISSING.BNK", "/Q /g MISSING.BNK", "/q /r /x BANK.BNK",
         "/p OLD.BNK", "/x /g OLD.BNK"],
    ),
    "add_then_extract": (
        {**instruments(["PIANO.INS", "BASS.INS", "BRASS1.INS", "GUITAR.INS"]),
         "ORGAN.INS": instrument(58), "SHORT.INS": instrument(54), "LONG.INS": instrument(200),
         "ODD.INS": instrument(30), "EMPTY.INS": b"", "README.TXT": b"not an instrument",
         "FOLDER.INS/": b"",
         "SUB/PIANO.INS": instrument(), "SUB/FLUTE.INS": instrument(), "SUB/BELL.INS": instrument(54)},
        ["/x /p SET.BNK", "/p SET.BNK", "/p /a /iSUB\\*.INS SET.BNK", "/g SET.BNK", "/G SET.BNK"],
    ),
    "growth": (
        {**instruments(name + ".INS" for name in random_names(45)),
         **{"MORE/" + name + ".INS": instrument() for name in random_names(6)}},
        ["/p BIG.BNK", "/a /p /IMORE\\*.INS BIG.BNK", "/a /p BIG.BNK", "/g BIG.BNK"],
    ),
    "patterns": (
        {**instruments(["SYN1.INS", "SYN2.INS", "SYNTH.INS", "OTHER.INS", "SY.INS"])},
        ["/P /ISYN*.INS UPPER.BNK", "/p /iC:SY?2.INS DRIVE.BNK", "/p /iC:*.INS ALL.BNK",
         "/p /iNONE*.INS EMPTY.BNK", "/g EMPTY.BNK", "/a /p NEW.BNK", "/p /i NOPAT.BNK"],
    ),
    # Files whose names differ only after the dot give one name: each repeat
    # names the file that gave it before, the damaged one not counting.
    "repeats": (
        {**instruments(["PIANO.INS", "PIANO.BAK", "PIANO.X", "BASS.INS"]), "PIANO.OLD": b"damaged"},
        ["/p /iPIANO.* REP.BNK", "/p /a /i*.* REP.BNK"],
    ),
    # Two names that fall on the same '$' file: the second is not extracted.
    "collisions": (
        {**instruments(["PIANO.INS", "QIANO.INS", "FLUTE.INS"])},
        ["/p COL.BNK", "/g COL.BNK", "/p /iNONE*.INS NONE.BNK"],
    ),
}


def make_folder(root, files):
    for name, content in files.items():
        path = os.path.join(root, name)
        if name.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


def folder_contents(root):
    """Every file and folder below root, with the bytes of each file."""
    contents = {}
    for directory, folders, files in os.walk(root):
        for name in folders:
            contents[os.path.relpath(os.path.join(directory, name), root) + "/"] = None
        for name in files:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                contents[os.path.relpath(path, root)] = f.read()
    return contents


class TonekitOnDos(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(HOST_TONEKIT, os.X_OK):
            raise AssertionError("the host's tonekit is missing: " + HOST_TONEKIT)
        cls.session = DosboxSession([os.path.join(BIN, "TONEKIT.COM")])
        cls.host_root = tempfile.mkdtemp(prefix="velto-host-")
        cls.runs = {}
        for number, (scenario, (files, commands)) in enumerate(SCENARIOS.items()):
            folder = "S%d" % number
            make_folder(cls.session.path(folder), files)
            os.makedirs(cls.session.path(folder), exist_ok=True)
            make_folder(os.path.join(cls.host_root, folder), files)
            os.makedirs(os.path.join(cls.host_root, folder), exist_ok=True)
            cls.runs[scenario] = (folder, [cls.session.add(("C:\\TONEKIT.COM " + line).rstrip(), folder)
                                           for line in commands])
        cls.session.run()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.host_root, ignore_errors=True)

    def run_on_host(self, folder, line):
        done = subprocess.run([HOST_TONEKIT, *line.split()], cwd=os.path.join(self.host_root, folder),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return done.stdout.decode("latin-1"), done.returncode

    def check_scenario(self, scenario):
        folder, indexes = self.runs[scenario]
        for line, index in zip(SCENARIOS[scenario][1], indexes):
            with self.subTest(command="tonekit " + line):
                host_output, host_status = self.run_on_host(folder, line)
                run = self.session.result(index)
                self.assertIsNotNone(run.status, "the command did not run in dosbox")
                self.assertEqual(run.output, host_output)
                self.assertEqual(run.status, host_status)
        dos_files = folder_contents(self.session.path(folder))
        host_files = folder_contents(os.path.join(self.host_root, folder))
        self.assertEqual(sorted(dos_files), sorted(host_files))
        for name in host_files:
            with self.subTest(file=name):
                self.assertEqual(dos_files[name], host_files[name])
        return host_files

    def test_usage_text(self):
        self.check_scenario("usage")

    def test_refusals_leave_files_alone(self):
        files = self.check_scenario("refusals")
        self.assertEqual(files["OLD.BNK"], b"VELTO-kept as it is")

    def test_add_append_and_extract_with_dollar_names(self):
        files = self.check_scenario("add_then_extract")
        self.assertIn("$IANO.INS", sorted(files))
        self.assertIn("FLUTE.INS", sorted(files))

    def test_bank_grows_past_32_names(self):
        files = self.check_scenario("growth")
        # 51 names need two steps of 32 entries: header, 12-byte names, 30-byte timbres.
        self.assertEqual(len(files["BIG.BNK"]), 28 + 64 * (12 + 30))

    def test_extraction_never_writes_over_a_file(self):
        files = self.check_scenario("collisions")
        self.assertNotEqual(files["$IANO.INS"], files["QIANO.INS"])
        self.assertEqual(self.session.result(self.runs["collisions"][1][1]).status, 1)

    def test_a_repeated_name_names_the_earlier_file(self):
        self.check_scenario("repeats")
        folder, indexes = self.runs["repeats"]
        self.assertIn("gave earlier in this run", self.session.result(indexes[0]).output)

    def test_patterns_with_drive_and_wildcards(self):
        files = self.check_scenario("patterns")
        self.assertEqual(len(files["EMPTY.BNK"]), 28)


if __name__ == "__main__":
    require_dosbox()
    unittest.main()
