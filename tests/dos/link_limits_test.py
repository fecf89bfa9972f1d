"""The .COM linker script refuses a program whose code, data, .bss and stack
do not fit in the one 64 KiB segment, and takes one that just fits."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

COMPILER = os.environ.get("VELTO_DOS_CC", "cc")
LINKER = os.environ.get("VELTO_DOS_LD", "ld")
SCRIPT = os.environ.get("VELTO_DOS_LINKER_SCRIPT", "")
STACK_TOP = 0xFFF0
STACK_ROOM = 4096


class SegmentLimit(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="velto-link-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def link(self, data_bytes, bss_bytes):
        source = os.path.join(self.folder, "program.S")
        with open(source, "w") as f:
            f.write('    .code16\n    .section .text.entry, "ax"\n    .globl _start\n'
                    "_start:\n    ret\n"
                    '    .section .data, "aw"\n    .space %d, 1\n'
                    '    .section .bss, "aw", @nobits\n    .space %d\n'
                    '    .section .note.GNU-stack, "", @progbits\n' % (data_bytes, max(bss_bytes, 1)))
        program_object = os.path.join(self.folder, "program.o")
        subprocess.run([COMPILER, "-m16", "-c", source, "-o", program_object], check=True)
        image = os.path.join(self.folder, "program.elf")
        return subprocess.run([LINKER, "-m", "elf_i386", "-T", SCRIPT, "--no-warn-rwx-segments",
                               "-o", image, program_object], capture_output=True, text=True), image

    def bss_start(self, image):
        symbols = subprocess.run(["nm", image], capture_output=True, text=True, check=True).stdout
        return int(re.search(r"^([0-9a-f]+) . __bss_start$", symbols, re.M).group(1), 16)

    def test_limit_is_exact(self):
        for data_bytes in (16, 30000):
            with self.subTest(data_bytes=data_bytes):
                done, image = self.link(data_bytes, 0)
                self.assertEqual(done.returncode, 0, done.stderr)
                room = STACK_TOP - STACK_ROOM - self.bss_start(image)

                done, _ = self.link(data_bytes, room)
                self.assertEqual(done.returncode, 0, "a program that just fits was refused: " + done.stderr)

                done, _ = self.link(data_bytes, room + 1)
                self.assertNotEqual(done.returncode, 0, "a program one byte too large was linked")
                self.assertRegex(done.stderr, "overflowed|do not fit")

    def test_image_alone_too_large(self):
        done, _ = self.link(62000, 0)
        self.assertNotEqual(done.returncode, 0)


if __name__ == "__main__":
    unittest.main()
