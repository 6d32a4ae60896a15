"""The folder commands through the headless harness, as the web app drives them: the folder
picker and the save dialog answered by the harness's seam, real files in a temporary tree."""

import base64
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import harness_driver  # noqa: E402

HARNESS = None
NOT_LET_IN = "Vellumtide may only open folders you have let it into (Settings \u203a This computer)."


def run(lines, *args):
    return harness_driver.run(HARNESS, lines, *args)


def answers(out):
    return {line["id"]: line for line in out if "id" in line}


class FolderCommands(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.tmp.name)
        self.data = os.path.join(self.root, "appdata")
        self.music = os.path.join(self.root, "Music")
        os.makedirs(os.path.join(self.music, "Albums"))
        with open(os.path.join(self.music, "Track.MP3"), "wb") as f:
            f.write(b"\x00\x01\xfe\xff")
        os.makedirs(os.path.join(self.root, "Music2"))

    def tearDown(self):
        self.tmp.cleanup()

    def harness(self, lines, answer=None):
        args = ["--data-dir", self.data]
        if answer is not None:
            args += ["--dialog-answer", answer]
        return run(lines, *args)

    def test_a_picked_folder_is_stored_and_its_files_are_reachable(self):
        out = self.harness([{"id": 1, "cmd": "folder_pick"}], answer=self.music)
        self.assertIn({"dialog": "folder", "title": "Let Vellumtide into a folder"}, out)
        folder = answers(out)[1]["ok"]
        self.assertEqual(list(folder), ["path", "name", "added", "changes"])
        self.assertEqual((folder["path"], folder["name"], folder["changes"]),
                         (self.music, "Music", False))
        with open(os.path.join(self.data, "config", "app.tembrix.vellumtide", "folders.json")) as f:
            self.assertEqual(f.read(), json.dumps([folder], indent=2))

        body = base64.b64encode(b"caf\xc3\xa9").decode()
        m = self.music
        out = answers(self.harness([
            {"id": 1, "cmd": "folders_list"},
            {"id": 2, "cmd": "folder_read_bytes", "args": {"path": m + "/Albums/../Track.MP3"}},
            {"id": 3, "cmd": "folder_write", "body": body,
             "headers": {"x-folder": m, "x-file-name": "%C3%A9t%C3%A9.txt"}},
            {"id": 4, "cmd": "folder_allow_changes", "args": {"path": m, "on": True}},
            {"id": 5, "cmd": "folder_write", "body": body,
             "headers": {"x-folder": m, "x-file-name": "%C3%A9t%C3%A9.txt"}},
            {"id": 6, "cmd": "folder_read_text", "args": {"path": m + "/\u00e9t\u00e9.txt"}},
            {"id": 7, "cmd": "folder_entries", "args": {"path": m}},
            {"id": 8, "cmd": "folder_songs", "args": {"path": m}},
            {"id": 9, "cmd": "folder_search", "args": {"query": "\u00c9T\u00c9", "limit": 5}},
            {"id": 10, "cmd": "folder_entries", "args": {"path": self.root + "/Music2"}},
            {"id": 11, "cmd": "folder_write", "args": {}},
            {"id": 12, "cmd": "folder_remove", "args": {"path": m}},
        ]))
        self.assertEqual(out[1]["ok"], [folder])
        self.assertEqual(out[2], {"id": 2, "bytes": "AAH+/w=="})
        self.assertEqual(out[3]["err"],
                         "Turn on Allow changes for this folder first (Files \u203a Access).")
        self.assertEqual(out[4], {"id": 4, "ok": None})
        written = out[5]["ok"]
        self.assertEqual(list(written), ["path", "name", "dir", "size", "modified"])
        self.assertEqual((written["path"], written["name"], written["dir"], written["size"]),
                         (m + "/\u00e9t\u00e9.txt", "\u00e9t\u00e9.txt", False, 5))
        self.assertEqual(out[6], {"id": 6, "ok": "caf\u00e9"})
        self.assertEqual([e["name"] for e in out[7]["ok"]],
                         ["Albums", "Track.MP3", "\u00e9t\u00e9.txt"])
        self.assertEqual([e["name"] for e in out[8]["ok"]], ["Track.MP3"])
        self.assertEqual([e["name"] for e in out[9]["ok"]], ["\u00e9t\u00e9.txt"])
        self.assertEqual(out[10]["err"], NOT_LET_IN)
        self.assertEqual(out[11]["err"], "Nothing to write.")
        self.assertEqual(out[12]["err"], "A folder you let in is deleted on the computer itself.")

    def test_save_offers_the_name_and_its_filter_and_writes_the_choice(self):
        target = os.path.join(self.root, "Music2", "copy.pdf")
        out = self.harness([
            {"id": 1, "cmd": "save_file", "body": base64.b64encode(b"%PDF").decode(),
             "headers": {"x-file-name": "report.final.pdf"}},
        ], answer=target)
        self.assertIn({"dialog": "save", "title": "Save a copy", "name": "report.final.pdf",
                       "filters": [{"name": "PDF", "extensions": ["pdf"]}]}, out)
        self.assertEqual(answers(out)[1], {"id": 1, "ok": target})
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"%PDF")

        out = answers(self.harness([
            {"id": 1, "cmd": "save_file", "body": "", "headers": {"x-file-name": "a.backup2024"}},
            {"id": 2, "cmd": "folder_pick"},
            {"id": 3, "cmd": "save_file", "args": {}},
        ], answer=""))
        self.assertEqual(out[1], {"id": 1, "ok": None})
        self.assertEqual(out[2], {"id": 2, "ok": None})
        self.assertEqual(out[3]["err"], "Nothing to save.")

    def test_a_damaged_list_reads_as_empty_and_the_next_change_replaces_it(self):
        folder = os.path.join(self.data, "config", "app.tembrix.vellumtide")
        os.makedirs(folder)
        with open(os.path.join(folder, "folders.json"), "w") as f:
            f.write('[{"path": "%s", "name": "Music", "added": 1, "path": "%s"}]'
                    % (self.music, self.music))
        out = answers(self.harness([
            {"id": 1, "cmd": "folders_list"},
            {"id": 2, "cmd": "folder_entries", "args": {"path": self.music}},
            {"id": 3, "cmd": "folder_forget", "args": {"path": "/elsewhere"}},
        ]))
        self.assertEqual(out[1], {"id": 1, "ok": []})
        self.assertEqual(out[2]["err"], NOT_LET_IN)
        with open(os.path.join(folder, "folders.json")) as f:
            self.assertEqual(f.read(), "[]")


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
