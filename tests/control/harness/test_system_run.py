"""control_run through the headless harness: real /bin/sh commands in real granted folders."""

import json
import os
import select
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None
LIMIT = 65536
GONE = "That folder is not there any more."
NOT_GRANTED = "That folder isn\u2019t one Vellumtide is let into on this computer."


class Folders:
    """A scratch tree with a data folder whose folders.json grants `granted` (changes on)."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.tmp.name)
        self.data = os.path.join(self.root, "appdata")
        self.granted = os.path.join(self.root, "Granted")
        self.inner = os.path.join(self.granted, "inner")
        self.other = os.path.join(self.root, "Other")
        for folder in (self.inner, self.other):
            os.makedirs(folder)
        config = os.path.join(self.data, "config", "app.tembrix.vellumtide")
        os.makedirs(config)
        with open(os.path.join(config, "folders.json"), "w") as f:
            json.dump([{"path": self.granted, "name": "Granted", "added": 0, "changes": True}],
                      f, indent=2)

    def cleanup(self):
        self.tmp.cleanup()


class Run(unittest.TestCase):
    def setUp(self):
        self.folders = Folders()
        self.addCleanup(self.folders.cleanup)

    def harness(self, *options):
        harness = Harness(HARNESS, "--data-dir", self.folders.data, *options)
        self.addCleanup(harness.__exit__)
        return harness

    def test_the_table(self):
        f = self.folders
        g = f.granted
        big = "o" * LIMIT
        cases = [
            # Output joined stdout first, whatever order the command wrote in.
            ("printf err >&2; printf out", g,
             {"ok": {"output": "outerr", "code": 0, "cut": False}}),
            ("exit 3", g, {"ok": {"output": "", "code": 3, "cut": False}}),
            ("pwd; echo $0", f.granted + "/inner/..",
             {"ok": {"output": f"{g}\nsh\n", "code": 0, "cut": False}}),
            ("head -c 70000 /dev/zero | tr '\\0' o", g,
             {"ok": {"output": big, "code": 0, "cut": True}}),
            # 200 kB of errors written before any output: both pipes are drained as they come.
            ("head -c 200000 /dev/zero | tr '\\0' e >&2; printf out", g,
             {"ok": {"output": "out" + "e" * (LIMIT - 3), "code": 0, "cut": True}}),
            ("printf 'caf\\303'; printf '\\377' >&2", g,
             {"ok": {"output": "caf\ufffd\ufffd", "code": 0, "cut": False}}),
            # Standard input is the null device, and a shell killed by a signal reports 128 + N.
            ("cat; kill -9 $$", g, {"ok": {"output": "", "code": 137, "cut": False}}),
            ("true", f.inner, {"err": NOT_GRANTED}),
            ("true", f.other, {"err": NOT_GRANTED}),
            ("true", os.path.join(f.root, "missing"), {"err": GONE}),
            ("true", "", {"err": GONE}),
            ("true", "relative/../nowhere", {"err": GONE}),
        ]
        harness = self.harness()
        # All at once: several commands run side by side.
        ids = [harness.send("control_run", {"command": c, "folder": d}) for c, d, _ in cases]
        for (command, folder, expected), call_id in zip(cases, ids):
            with self.subTest(command=command, folder=folder):
                self.assertEqual(harness.wait(call_id), expected)
        self.assertEqual(harness.call("control_run", {"command": "true"}),
                         {"err": "command control_run missing required key folder"})
        self.assertEqual(harness.close(), 0)

    def test_at_the_limit_the_whole_group_is_killed(self):
        harness = self.harness("--control-run-limit-ms", "2000")
        pid_file = os.path.join(self.folders.granted, "pid")
        answer = harness.call("control_run", {
            "command": "sleep 300 & echo $! > pid.next && mv pid.next pid; echo started; wait",
            "folder": self.folders.granted})
        self.assertEqual(answer, {"ok": {"output": "Stopped after 2 seconds.", "code": None,
                                         "cut": False}})
        with open(pid_file) as f:
            grandchild = int(f.read())
        wait_for_exit(grandchild)
        # A command quicker than the limit is unaffected by it.
        self.assertEqual(harness.call("control_run", {"command": "echo quick",
                                                      "folder": self.folders.granted}),
                         {"ok": {"output": "quick\n", "code": 0, "cut": False}})
        self.assertEqual(harness.close(), 0)


def wait_for_exit(pid):
    """Waits, with a deadline, until process `pid` has ended."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        ready, _, _ = select.select([fd], [], [], PATIENCE)
        if not ready:
            raise AssertionError(f"process {pid} still runs {PATIENCE} s after the limit")
    finally:
        os.close(fd)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
