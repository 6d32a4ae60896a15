"""The headless harness speaks the documented JSON-lines protocol over the real command table."""

import os
import platform
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness_driver  # noqa: E402

HARNESS = None
# This machine's architecture by the name the web app knows it (the harness runs natively).
ARCH = {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine().lower(),
                                                   platform.machine().lower())


def run(lines, *args):
    return harness_driver.run(HARNESS, lines, *args)


class Harness(unittest.TestCase):
    def test_answers_refuses_and_reports_in_the_documented_shapes(self):
        out = run([
            {"id": 1, "cmd": "desktop_info", "args": {}, "window": "main"},
            {"id": 2, "cmd": "quick_add_submit",
             "args": {"id": "a", "text": "milk", "kind": "task"}},
            {"id": 3, "cmd": "plugin:event|emit", "args": {"event": "hello", "payload": [1, "é"]},
             "window": "quick-add"},
            {"id": 4, "cmd": "folder_write", "body": "AAEC/w==",
             "headers": {"x-folder": "/tmp", "x-file-name": "a.txt"}},
            {"id": 5, "cmd": "update_check"},
            {"id": 6, "cmd": "lan_send", "args": {"sock": 1}},
            "this is not json",
        ])
        by_id = {line["id"]: line for line in out if "id" in line and line["id"] is not None}
        self.assertEqual(by_id[1], {"id": 1, "ok": {"version": "1.6.0", "os": "linux",
                                                    "arch": ARCH, "enginePort": 8131,
                                                    "builtIn": True}})
        self.assertEqual(by_id[2]["err"], "Command quick_add_submit not allowed by ACL")
        self.assertEqual(by_id[3], {"id": 3, "ok": None})
        self.assertIn({"event": "hello", "payload": [1, "é"]}, out)
        self.assertEqual(by_id[4]["err"], "Vellumtide may only open folders you have let it into "
                                          "(Settings › This computer).")
        # A task still running at the end of input is waited for (the check finds no feed: the
        # test build's feeds are a closed port on loopback).
        self.assertEqual(list(by_id[5]["ok"]), ["enabled", "available", "ready", "checking",
                                                "error", "warning", "packaged"])
        self.assertEqual(by_id[5]["ok"]["ready"], False)
        self.assertEqual(by_id[6]["err"], "command lan_send missing required key text")
        self.assertTrue(any(line.get("id", 0) is None and "err" in line for line in out))

    def test_every_command_of_the_contract_is_built(self):
        signature = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                                 "bridge", "signature.h")
        with open(signature) as f:
            names = re.findall(r'\{"([a-z_:|]+)", Runs::', f.read())
        self.assertGreaterEqual(len(names), 58)
        # Calls that would act without arguments beyond this test's data folder (an update
        # check, the agent endpoint's fixed port, the user's sign-in entry) are left out; the
        # rest answer with their own text, never a placeholder's.
        acting = ("update_check", "update_now", "mcp_start", "plugin:autostart|enable",
                  "plugin:autostart|disable")
        calls = [{"id": i, "cmd": n, "args": {}} for i, n in enumerate(names) if n not in acting]
        with tempfile.TemporaryDirectory() as data:
            out = run(calls, "--data-dir", data)
        placeholders = [names[line["id"]] for line in out
                        if line.get("err") == "Not available in this build yet."]
        self.assertEqual(placeholders, [])

    def test_compact_output_in_key_order(self):
        done = harness_driver.run_raw(HARNESS, ['{"id":"x","cmd":"desktop_info"}'])
        self.assertEqual(done.stdout,
                         '{"id":"x","ok":{"version":"1.6.0","os":"linux","arch":"' + ARCH + '",'
                         '"enginePort":8131,"builtIn":true}}\n')

    def test_unknown_options_are_refused(self):
        done = harness_driver.run_raw(HARNESS, [], "--no-such-option")
        self.assertEqual(done.returncode, 2)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
