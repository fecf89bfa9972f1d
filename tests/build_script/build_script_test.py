"""./build.sh run: builds only what the run needs, then hands its arguments on to
veltotest. The script runs from a copy of itself beside stand-ins for cmake,
dpkg-query and the program, which record what they were asked."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build.sh")


def stand_in(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class BuildScriptRun(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="velto-build-script-")
        self.log = os.path.join(self.root, "calls.log")
        tools = os.path.join(self.root, "tools")
        os.makedirs(tools)
        os.makedirs(os.path.join(self.root, "tree", "build", "bin"))
        shutil.copy(SCRIPT, os.path.join(self.root, "tree", "build.sh"))
        stand_in(os.path.join(tools, "cmake"), 'echo "cmake $*" >> "%s"' % self.log)
        stand_in(os.path.join(tools, "dpkg-query"), "echo 'install ok installed'")
        stand_in(os.path.join(self.root, "tree", "build", "bin", "veltotest"),
                 'echo "veltotest $*" >> "%s"' % self.log)
        self.environment = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_run_builds_the_program_alone_and_passes_its_arguments(self):
        done = subprocess.run([os.path.join(self.root, "tree", "build.sh"), "run", "/p220"],
                              env=self.environment, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.log) as f:
            calls = f.read().splitlines()
        builds = [call for call in calls if call.startswith("cmake --build")]
        self.assertEqual(builds, ["cmake --build build --target veltotest"])
        self.assertEqual(calls[-1], "veltotest /p220")


if __name__ == "__main__":
    unittest.main()
