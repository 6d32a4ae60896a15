"""The engine's commands through the headless harness, against real servers on loopback: nginx
over HTTPS with a test certificate authority, a TLS server that drops part-way, real archives
made with tar and zip (and hostile ones), and stand-in llama-server programs."""

import hashlib
import io
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import https_peer  # noqa: E402
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None
TAG = "b11598"
CPU = "llama-b11598-bin-ubuntu-x64.tar.gz"
VULKAN = "llama-b11598-bin-ubuntu-vulkan-x64.tar.gz"
RELEASES = f"ggml-org/llama.cpp/releases/download/{TAG}"
RELEASE_DETAILS = f"repos/ggml-org/llama.cpp/releases/tags/{TAG}"
CPU_ZIP = "llama-b11598-bin-ubuntu-x64.zip"
NOT_A_MODEL = "That is not a model file on Hugging Face."
LICENCE = ("Hugging Face asks you to accept this model's licence on its page, then add your "
           "Hugging Face token in Vellumtide.")
DIFFERENT = ("The model came down different from what Hugging Face lists for it, so it was not "
             "kept. Try again.")


def sha(data):
    return hashlib.sha256(data).hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tar_gz(entries):
    """entries: (name, bytes or None for a folder, mode), (name, ('link', target)),
    (name, ('char', major, minor)) or (name, ('fifo',))."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name, content, *rest in entries:
            info = tarfile.TarInfo(name)
            if content is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
            elif isinstance(content, tuple) and content[0] == "link":
                info.type, info.linkname = tarfile.SYMTYPE, content[1]
                tar.addfile(info)
            elif isinstance(content, tuple) and content[0] == "char":
                info.type, info.mode = tarfile.CHRTYPE, 0o666
                info.devmajor, info.devminor = content[1], content[2]
                tar.addfile(info)
            elif isinstance(content, tuple):
                info.type, info.mode = tarfile.FIFOTYPE, 0o666
                tar.addfile(info)
            else:
                info.size, info.mode = len(content), rest[0] if rest else 0o644
                tar.addfile(info, io.BytesIO(content))
    return buf.getvalue()


class EngineTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vt-engine-")
        # Without nginx, each test that needs the peer fails with the reason; the others run.
        cls._peer, cls._peer_missing = None, None
        try:
            cls._peer = https_peer.Peer(os.path.join(cls.tmp, "peer"))
        except https_peer.PeerUnavailable as e:
            cls._peer_missing = str(e)
        with open(os.path.join(HERE, "peers", "stand_in_server.py"), "rb") as f:
            cls.server_script = f.read()

    @classmethod
    def tearDownClass(cls):
        if cls._peer:
            cls._peer.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @property
    def peer(self):
        if self._peer is None:
            self.fail(f"the HTTPS peer is not running: {self._peer_missing}")
        return self._peer

    def setUp(self):
        self.data = tempfile.mkdtemp(dir=self.tmp)
        self.port = free_port()

    def harness(self, hub=None, code_host=None, api=None, extra=()):
        # The release details default to a place on the peer that answers 404: no test asks
        # the real code host.
        return Harness(HARNESS, "--data-dir", self.data, "--ca-file", self.peer.ca,
                       "--model-hub", hub or self.peer.origin,
                       "--code-host", code_host or self.peer.origin,
                       "--api-origin", api or self.peer.origin + "/no-api",
                       "--engine-port", str(self.port), *extra)

    def models(self):
        return os.path.join(self.data, "data", "app.tembrix.vellumtide", "models")

    def engine(self):
        return os.path.join(self.data, "data", "app.tembrix.vellumtide", "engine")

    def download(self, h, repo, file, channel=1, **extra):
        return h.call("model_download", {"repo": repo, "file": file,
                                         "onProgress": {"$channel": channel}, **extra})

    # ---- model downloads -------------------------------------------------------------------

    def test_model_download_answers(self):
        body = os.urandom(300_000)
        for where in ["o/r/resolve/main/sub/m-Q4.gguf", "status/401/o/r/resolve/main/m.gguf",
                      "status/403/o/r/resolve/main/m.gguf", "status/418/o/r/resolve/main/m.gguf"]:
            self.peer.put(where, body)
        o = self.peer.origin
        cases = [
            # hub, repo, file, extra arguments, expected answer, expected file content
            (o, "o/r", "sub/m-Q4.gguf", {"sha256": sha(body).upper(), "size": len(body)},
             {"ok": "o__r__sub__m-Q4.gguf"}, body),
            (o, "o/r", "absent.gguf", {}, {"err": "The download was refused (404 Not Found)."},
             None),
            (o + "/status/401", "o/r", "m.gguf", {}, {"err": LICENCE}, None),
            (o + "/status/403", "o/r", "m.gguf", {"token": "t"}, {"err": LICENCE}, None),
            (o + "/status/418", "o/r", "m.gguf", {},
             {"err": "The download was refused (418 <unknown status code>)."}, None),
            # The token goes to the hub's own host, never to another one after a redirect.
            (o + "/redirect-away", "o/r", "away.gguf", {"token": "secret"},
             {"ok": "o__r__away.gguf"}, b"[]"),
            (o + "/redirect-same", "o/r", "same.gguf", {"token": "secret"},
             {"ok": "o__r__same.gguf"}, b"[Bearer secret]"),
            (o, "o/r", "sub/m-Q4.gguf", {"sha256": "0" * 64}, {"ok": "o__r__sub__m-Q4.gguf"},
             body),  # already present: answered at once, nothing compared
        ]
        for i, (hub, repo, file, extra, expected, content) in enumerate(cases):
            with self.subTest(hub=hub, file=file):
                h = self.harness(hub=hub)
                got = self.download(h, repo, file, channel=i + 1, **extra)
                h.close()
                self.assertEqual(got, expected)
                if content is not None:
                    with open(os.path.join(self.models(), expected["ok"]), "rb") as f:
                        self.assertEqual(f.read(), content)
        log = self.peer.access_log()
        self.assertEqual(sum(1 for line in log if "sub/m-Q4.gguf" in line[0]), 1)
        first = next(line for line in log if "sub/m-Q4.gguf" in line[0])
        self.assertEqual(first[0], "/o/r/resolve/main/sub/m-Q4.gguf?download=true")
        self.assertEqual(first[1:4], ["-", "-", "Vellumtide-desktop/1.6.0"])

    def test_progress_without_length_and_with_a_differing_size(self):
        body = os.urandom(100_000)
        self.peer.put("o/r/resolve/main/n.gguf", body)
        self.peer.put("o/r/resolve/main/s.gguf", body)
        h = self.harness(hub=self.peer.origin + "/nolength")
        self.assertEqual(self.download(h, "o/r", "n.gguf", channel=5)["ok"], "o__r__n.gguf")
        h.close()
        # A short download makes exactly one progress call, the final one.
        self.assertEqual(h.messages[5], [{"done": len(body), "total": 0, "step": "Downloading n.gguf"}])
        h = self.harness()
        got = self.download(h, "o/r", "s.gguf", channel=6, size=len(body) + 1)
        h.close()
        self.assertEqual(got["err"], DIFFERENT)
        self.assertTrue(all(m["total"] == len(body) + 1 for m in h.messages[6]))
        self.assertFalse(os.path.exists(os.path.join(self.models(), "o__r__s.gguf.part")))

    def test_repository_and_file_checks(self):
        cases = [("a/b/c", "m.gguf"), ("a//b", "m.gguf"), ("a/..", "m.gguf"), ("a+/b", "m.gguf"),
                 ("/b", "m.gguf"), ("a/b", "m.bin"), ("a/b", "x//m.gguf"), ("a/b", "../m.gguf"),
                 ("a/b", "x/./m.gguf"), ("a/b", "m é.gguf")]
        h = self.harness(hub="https://127.0.0.1:1")
        for repo, file in cases:
            with self.subTest(repo=repo, file=file):
                self.assertEqual(self.download(h, repo, file)["err"], NOT_A_MODEL)
        # A file that passes, upper-case ending included, goes on to the network.
        got = self.download(h, "owner/repo", "Q4/model.GGUF")["err"]
        self.assertTrue(got.startswith("The download could not start: "), got)
        h.close()

    def test_untrusted_certificate_does_not_start(self):
        h = Harness(HARNESS, "--data-dir", self.data, "--model-hub", self.peer.origin)
        got = self.download(h, "o/r", "m.gguf")["err"]
        h.close()
        self.assertTrue(got.startswith("The download could not start: SSL certificate problem"),
                        got)

    def test_resume_after_a_drop_start_over_and_a_finished_partial_file(self):
        body = os.urandom(1_000_000)
        self.peer.put("o/r/resolve/main/d.gguf", body)
        part = os.path.join(self.models(), "o__r__d.gguf.part")
        h = self.harness(hub=self.peer.drop_origin)
        got = self.download(h, "o/r", "d.gguf")["err"]
        h.close()
        self.assertTrue(got.startswith("The connection dropped: "), got)
        self.assertTrue(got.endswith(". Try again; it carries on where it stopped."), got)
        kept = os.path.getsize(part)
        self.assertGreater(kept, 0)
        h = self.harness()
        self.assertEqual(self.download(h, "o/r", "d.gguf", sha256=sha(body))["ok"], "o__r__d.gguf")
        h.close()
        resumed = [line for line in self.peer.access_log() if "/d.gguf" in line[0]]
        self.assertEqual(resumed[-1][1], f"bytes={kept}-")
        self.assertEqual(resumed[-1][4], "206")

        # A server that ignores the range sends the whole file again: the download starts over.
        self.peer.put("o/r/resolve/main/w.gguf", body)
        with open(os.path.join(self.models(), "o__r__w.gguf.part"), "wb") as f:
            f.write(b"stale bytes")
        h = self.harness(hub=self.peer.origin + "/whole")
        self.assertEqual(self.download(h, "o/r", "w.gguf", sha256=sha(body), size=len(body))["ok"],
                         "o__r__w.gguf")
        h.close()

        # A partial file that already holds the whole file: 416 with the complete length.
        self.peer.put("o/r/resolve/main/f.gguf", body)
        with open(os.path.join(self.models(), "o__r__f.gguf.part"), "wb") as f:
            f.write(body)
        h = self.harness()
        self.assertEqual(self.download(h, "o/r", "f.gguf", sha256=sha(body))["ok"], "o__r__f.gguf")
        h.close()
        self.assertEqual(self.peer.access_log()[-1][4], "416")
        # A partial file longer than the file stays refused.
        self.peer.put("o/r/resolve/main/g.gguf", body)
        with open(os.path.join(self.models(), "o__r__g.gguf.part"), "wb") as f:
            f.write(body + b"x")
        h = self.harness()
        self.assertEqual(self.download(h, "o/r", "g.gguf")["err"],
                         "The download was refused (416 Range Not Satisfiable).")
        h.close()

    def test_cancel_while_streaming_and_while_waiting_for_the_head(self):
        body = os.urandom(2_000_000)
        self.peer.put("o/r/resolve/main/c.gguf", body)
        h = self.harness(hub=self.peer.origin + "/slow")
        first = h.send("model_download", {"repo": "o/r", "file": "c.gguf",
                                          "onProgress": {"$channel": 9}})
        h.wait_for_message(9)
        again = self.download(h, "o/r", "c.gguf", channel=10)
        self.assertEqual(again["err"], "That is already downloading.")
        self.assertEqual(h.call("engine_cancel", {"key": "o__r__c.gguf"})["ok"], None)
        self.assertEqual(h.wait(first)["err"], "Cancelled.")
        # A key that is not running changes nothing.
        self.assertEqual(h.call("engine_cancel", {"key": "nothing"})["ok"], None)
        h.close()
        part = os.path.getsize(os.path.join(self.models(), "o__r__c.gguf.part"))
        self.assertGreaterEqual(part, h.messages[9][-1]["done"])
        self.assertEqual(body[:part], open(os.path.join(self.models(), "o__r__c.gguf.part"),
                                           "rb").read())

        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        silent.settimeout(PATIENCE)
        h = self.harness(hub=f"https://127.0.0.1:{silent.getsockname()[1]}")
        waiting = h.send("model_download", {"repo": "o/r", "file": "h.gguf",
                                            "onProgress": {"$channel": 11}})
        # The download has started once it connects; the server then never says a word.
        connection, _ = silent.accept()
        h.call("engine_cancel", {"key": "o__r__h.gguf"})
        self.assertEqual(h.wait(waiting)["err"], "Cancelled.")
        h.close()
        connection.close()
        silent.close()

    def test_quitting_during_a_download_ends_the_harness(self):
        # At 32 KiB/s this file would take minutes; the harness must end within moments.
        self.peer.put("o/r/resolve/main/long.gguf", bytes(8_000_000))
        for how in ["end of input", "SIGTERM"]:
            with self.subTest(how=how):
                h = self.harness(hub=self.peer.origin + "/slow")
                call = h.send("model_download", {"repo": "o/r", "file": "long.gguf",
                                                 "onProgress": {"$channel": 1}})
                h.wait_for_message(1)
                started = time.monotonic()
                if how == "SIGTERM":
                    h.proc.send_signal(signal.SIGTERM)
                else:
                    h.proc.stdin.close()
                self.assertEqual(h.proc.wait(timeout=20), 0)
                self.assertLess(time.monotonic() - started, 20)
                self.assertEqual(h.wait(call, timeout=5)["err"], "Cancelled.")
                if how == "SIGTERM":
                    h.proc.stdin.close()
                h.proc.stdout.close()

    def test_five_downloads_all_progress_and_a_cancel_of_the_fifth_ends_it(self):
        for i in range(5):
            self.peer.put(f"o/r/resolve/main/five{i}.gguf", bytes(1_000_000))
        h = self.harness(hub=self.peer.origin + "/slow")
        calls = [h.send("model_download", {"repo": "o/r", "file": f"five{i}.gguf",
                                           "onProgress": {"$channel": 20 + i}})
                 for i in range(5)]
        for i in range(5):
            h.wait_for_message(20 + i)
        self.assertEqual(h.call("engine_cancel", {"key": "o__r__five4.gguf"})["ok"], None)
        self.assertEqual(h.wait(calls[4])["err"], "Cancelled.")
        h.proc.stdin.close()  # the end of input cancels the other four
        for call in calls[:4]:
            self.assertEqual(h.wait(call, timeout=10)["err"], "Cancelled.")
        self.assertEqual(h.proc.wait(timeout=20), 0)
        h.proc.stdout.close()

    def test_a_retry_right_after_a_cancel_is_not_cancelled_by_the_first_ending(self):
        body = os.urandom(200_000)  # about six seconds at 32 KiB/s
        self.peer.put("o/r/resolve/main/retry.gguf", body)
        h = self.harness(hub=self.peer.origin + "/slow")
        first = h.send("model_download", {"repo": "o/r", "file": "retry.gguf",
                                          "onProgress": {"$channel": 30}})
        h.wait_for_message(30)
        # One write: the retry is registered while the first download is still ending.
        h.proc.stdin.write(
            json.dumps({"id": 900, "cmd": "engine_cancel", "args": {"key": "o__r__retry.gguf"}})
            + "\n" + json.dumps({"id": 901, "cmd": "model_download",
                                 "args": {"repo": "o/r", "file": "retry.gguf", "sha256": sha(body),
                                          "onProgress": {"$channel": 31}}}) + "\n")
        h.proc.stdin.flush()
        self.assertEqual(h.wait(first)["err"], "Cancelled.")
        self.assertEqual(h.wait(900)["ok"], None)
        self.assertEqual(h.wait(901, timeout=120), {"ok": "o__r__retry.gguf"})
        h.close()
        with open(os.path.join(self.models(), "o__r__retry.gguf"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_hub_tokens_with_control_characters_are_refused_before_any_request(self):
        self.peer.put("o/r/resolve/main/t.gguf", b"x")
        refused = ("That Hugging Face token holds characters no token has. Copy it again from "
                   "your Hugging Face settings.")
        requests = len(self.peer.access_log())
        h = self.harness()
        for token in ["hf_a\r\nX-Injected: 1", "hf_a\n", "hf_a\r", "hf_\u0000a", "hf\ta",
                      "hf\u001ba", "hf\u007fa"]:
            with self.subTest(token=token):
                got = self.download(h, "o/r", "t.gguf", token=token)
                self.assertEqual(got.get("err"), refused)
        # Spaces and characters beyond ASCII are not control characters: they go to the hub.
        self.assertEqual(self.download(h, "o/r", "t.gguf", token="hf a é")["ok"], "o__r__t.gguf")
        h.close()
        self.assertEqual(len(self.peer.access_log()), requests + 1)

    def test_a_model_name_that_is_not_utf8_is_left_out_of_the_list(self):
        os.makedirs(self.models())
        for name in [b"good.gguf", b"\xff\xfe.gguf", b"half\xc3.gguf"]:
            with open(os.path.join(os.fsencode(self.models()), name), "wb") as f:
                f.write(b"xy")
        h = self.harness()
        self.assertEqual(h.call("model_list")["ok"], [{"name": "good.gguf", "size": 2}])
        h.close()

    def test_model_list_and_remove(self):
        os.makedirs(self.models())
        for name, size in [("b.gguf", 3), ("a.gguf", 5), ("a.gguf.part", 1), (".x.gguf", 1),
                           ("ab.gguf", 0), ("B.gguf", 2), ("notes.txt", 1)]:
            with open(os.path.join(self.models(), name), "wb") as f:
                f.write(b"x" * size)
        h = self.harness()
        self.assertEqual(h.call("model_list")["ok"],
                         [{"name": "B.gguf", "size": 2}, {"name": "a.gguf", "size": 5},
                          {"name": "ab.gguf", "size": 0}, {"name": "b.gguf", "size": 3}])
        cases = [("a.gguf", {"ok": None}), ("a.gguf", {"err": "No such file or directory (os error 2)"}),
                 ("../b.gguf", {"err": "No such model."}), ("b.bin", {"err": "No such model."}),
                 (".x.gguf", {"err": "No such model."})]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(h.call("model_remove", {"name": name}), expected)
        self.assertFalse(os.path.exists(os.path.join(self.models(), "a.gguf.part")))
        h.close()

    # ---- engine installation ---------------------------------------------------------------

    def serve_build(self, name, data):
        self.peer.put(f"{RELEASES}/{name}", data)
        return ["--engine-archive", f"{name}={len(data)}:{sha(data)}"]

    def build_archive(self, top="llama-b11598-bin-ubuntu-x64"):
        # Versioned libraries behind their links, as the real builds carry them, one reached
        # from a folder below; a server with setuid and setgid bits, which are dropped.
        return tar_gz([(f"{top}/", None), (f"{top}/llama-server", self.server_script, 0o6755),
                       (f"{top}/libllama.so", ("link", "libllama.so.0")),
                       (f"{top}/libllama.so.0", ("link", "libllama.so.0.0.1")),
                       (f"{top}/libllama.so.0.0.1", b"library"), (f"{top}/lib/", None),
                       (f"{top}/lib/libggml.so", b"ggml"),
                       (f"{top}/lib/libllama.so", ("link", "../libllama.so"))])

    def install(self, build="cpu", extra=(), channel=1, api=None):
        h = self.harness(extra=extra, api=api)
        got = h.call("engine_install", {"buildId": build, "onProgress": {"$channel": channel}})
        return h, got

    def test_install_a_tar_build_then_a_zip_build(self):
        data = self.build_archive()
        h, got = self.install(extra=self.serve_build(CPU, data))
        self.assertEqual(got["ok"], None)
        messages = h.messages[1]
        self.assertEqual(messages[-1], {"done": len(data), "total": len(data), "step": "Unpacking"})
        self.assertTrue(all(m["step"] == "Downloading the engine (The processor only)"
                            for m in messages[:-1]))
        status = h.call("engine_status")["ok"]
        h.close()
        self.assertEqual(status["installed"], "cpu")
        self.assertEqual(status["builds"][1], {"id": "cpu", "label": "The processor only",
                                               "downloadMb": 0})
        build = os.path.join(self.engine(), f"{TAG}-cpu")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(build, "llama-server")).st_mode),
                         0o755)
        self.assertEqual(open(os.path.join(build, "lib", "libggml.so"), "rb").read(), b"ggml")
        self.assertEqual(open(os.path.join(build, "lib", "libllama.so"), "rb").read(), b"library")
        self.assertEqual(open(os.path.join(self.engine(), "installed.txt")).read(), "b11598 cpu")

        # A zip build (stored and deflated entries) replaces it as the only build folder.
        zpath = os.path.join(self.tmp, "v.zip")
        with zipfile.ZipFile(zpath, "w") as z:
            info = zipfile.ZipInfo("build/llama-server")
            info.external_attr = 0o755 << 16
            z.writestr(info, self.server_script, compress_type=zipfile.ZIP_DEFLATED)
            z.writestr("build/README", b"stored", compress_type=zipfile.ZIP_STORED)
        data = open(zpath, "rb").read()
        h, got = self.install("vulkan", extra=self.serve_build(VULKAN, data))
        h.close()
        self.assertEqual(got["ok"], None)
        self.assertEqual(sorted(os.listdir(self.engine())),
                         ["b11598-vulkan", "installed-archives.txt", "installed.txt"])
        with open(os.path.join(self.engine(), "installed-archives.txt")) as f:
            self.assertEqual(f.read(), VULKAN + "\n")
        self.assertTrue(os.access(os.path.join(self.engine(), "b11598-vulkan", "llama-server"),
                                  os.X_OK))

    def test_install_refusals(self):
        requests = len(self.peer.access_log())
        h = self.harness()
        self.assertEqual(h.call("engine_install", {"buildId": "cuda", "onProgress": {"$channel": 1}})["err"],
                         "No engine called cuda.")
        h.close()
        self.assertEqual(len(self.peer.access_log()), requests)  # nothing was fetched
        data = self.build_archive()
        self.peer.put(f"{RELEASES}/{CPU}", data)
        h, got = self.install(extra=["--engine-archive", f"{CPU}={len(data)}:{'0' * 64}"])
        h.close()
        self.assertEqual(got["err"], f"{CPU} did not match the file Vellumtide checked, so it was "
                                     "not used. Try again.")
        self.assertFalse(os.path.exists(os.path.join(self.engine(), CPU + ".part")))
        no_server = tar_gz([("top/", None), ("top/readme", b"x")])
        h, got = self.install(extra=self.serve_build(CPU, no_server))
        h.close()
        self.assertEqual(got["err"], "The engine unpacked without its server. Try again.")

    def release_details(self, text):
        """Publishes a release document on an API origin of its own; None publishes nothing."""
        self._api = getattr(self, "_api", 0) + 1
        origin = f"{self.peer.origin}/api-{os.getpid()}-{self._api}"
        if text is not None:
            self.peer.put(f"{origin.rsplit('/', 1)[1]}/{RELEASE_DETAILS}", text.encode())
        return origin

    def archive_requests(self):
        return [line for line in self.peer.access_log() if "/releases/download/" in line[0]]

    def test_install_checked_against_the_published_release(self):
        tgz = self.build_archive()
        zpath = os.path.join(self.tmp, "drift.zip")
        with zipfile.ZipFile(zpath, "w") as z:
            info = zipfile.ZipInfo("llama-b11598-bin-ubuntu-x64/llama-server")
            info.external_attr = 0o755 << 16
            z.writestr(info, self.server_script, compress_type=zipfile.ZIP_DEFLATED)
        with open(zpath, "rb") as f:
            zdata = f.read()
        self.peer.put(f"{RELEASES}/{CPU}", tgz)
        self.peer.put(f"{RELEASES}/{CPU_ZIP}", zdata)

        def asset(name, data, **override):
            entry = {"name": name, "size": len(data), "digest": "sha256:" + sha(data),
                     "browser_download_url": f"https://github.com/{RELEASES}/{name}"}
            entry.update(override)
            return {k: v for k, v in entry.items() if v is not ...}

        def release(*assets):
            return json.dumps({"tag_name": TAG, "name": TAG, "assets": list(assets)})

        vulkan = asset(VULKAN, b"other build")
        mismatch = (f"{CPU} did not match the file Vellumtide checked, so it was not used. "
                    "Try again.")
        cases = [
            # document, answer, the archive downloaded (None: no archive byte fetched)
            (release(vulkan, asset(CPU, tgz)), {"ok": None}, CPU),
            (release(asset(CPU, tgz, digest="sha256:" + "0" * 64)), {"err": mismatch}, CPU),
            (release(asset(CPU, tgz, size=len(tgz) + 1)), {"err": mismatch}, CPU),
            # The build was packed as .zip this time.
            (release(vulkan, asset(CPU_ZIP, zdata)), {"ok": None}, CPU_ZIP),
            (release(vulkan), {"err": f"The engine's release does not list {CPU}, so it was not "
                                      "downloaded."}, None),
            (release(asset(CPU_ZIP, zdata), asset(CPU_ZIP, zdata)),
             {"err": "The engine's release lists more than one file for "
                     "llama-b11598-bin-ubuntu-x64, so none was downloaded."}, None),
            (release(asset(CPU, tgz, digest=...)),
             {"err": f"The engine's release lists no checksum for {CPU}, so it was not "
                     "downloaded."}, None),
            (release(asset(CPU, tgz, digest=None)),
             {"err": f"The engine's release lists no checksum for {CPU}, so it was not "
                     "downloaded."}, None),
            (release(asset(CPU, tgz, digest="md5:" + "0" * 32)),
             {"err": f"The engine's release lists a checksum for {CPU} that is not a SHA-256, "
                     "so it was not downloaded."}, None),
            (release(asset(CPU, tgz, size=...)),
             {"err": f"The engine's release lists no size for {CPU}, so it was not "
                     "downloaded."}, None),
            (None, {"err": "The engine's release details could not be read (404 Not Found). "
                           "Nothing was downloaded."}, None),
            ("<html><body>Too many requests</body></html>",
             {"err": "The engine's release details came in a form Vellumtide does not know, so "
                     "nothing was downloaded."}, None),
            (json.dumps({"tag_name": TAG, "assets": {"name": CPU}}),
             {"err": "The engine's release details came in a form Vellumtide does not know, so "
                     "nothing was downloaded."}, None),
            (json.dumps({"tag_name": "b1", "assets": [asset(CPU, tgz)]}),
             {"err": "The engine's release details came in a form Vellumtide does not know, so "
                     "nothing was downloaded."}, None),
            # Larger than a release document ever is.
            (release(asset(CPU, tgz)) + " " * 5_000_000,
             {"err": "The engine's release details could not be read: The answer was larger "
                     "than expected. Nothing was downloaded."}, None),
        ]
        for i, (document, expected, downloaded) in enumerate(cases):
            with self.subTest(row=i, expected=expected):
                shutil.rmtree(self.engine(), ignore_errors=True)
                api = self.release_details(document)
                before = len(self.archive_requests())
                h, got = self.install(api=api, channel=1)
                h.close()
                self.assertEqual(got, expected)
                details = [line for line in self.peer.access_log() if line[0].startswith(
                    "/" + api.rsplit("/", 1)[1] + "/")]
                self.assertEqual([line[0] for line in details], [f"/{api.rsplit('/', 1)[1]}/"
                                                                 f"{RELEASE_DETAILS}"])
                self.assertEqual(details[0][3], "Vellumtide-desktop/1.6.0")
                self.assertEqual(details[0][5], "application/vnd.github+json")
                fetched = [line[0].rsplit("/", 1)[1] for line in self.archive_requests()[before:]]
                self.assertEqual(fetched, [downloaded] if downloaded else [])
                leftovers = [n for n in os.listdir(self.engine()) if n.endswith(".part")]
                self.assertEqual(leftovers, [])
                if "ok" in expected:
                    size = len(tgz) if downloaded == CPU else len(zdata)
                    self.assertEqual(h.messages[1][-1],
                                     {"done": size, "total": size, "step": "Unpacking"})
                    for name, record in [("installed.txt", "b11598 cpu"),
                                         ("installed-archives.txt", downloaded + "\n")]:
                        with open(os.path.join(self.engine(), name)) as f:
                            self.assertEqual(f.read(), record)
                    self.assertTrue(os.access(os.path.join(self.engine(), f"{TAG}-cpu",
                                                           "llama-server"), os.X_OK))
                else:
                    self.assertFalse(os.path.exists(os.path.join(self.engine(), "installed.txt")))

    def test_a_pinned_digest_wins_over_the_release_details(self):
        data = self.build_archive()
        api = self.release_details(json.dumps({"tag_name": TAG, "assets": []}))
        h, got = self.install(extra=self.serve_build(CPU, data), api=api)
        h.close()
        self.assertEqual(got, {"ok": None})
        prefix = "/" + api.rsplit("/", 1)[1] + "/"
        self.assertEqual([line for line in self.peer.access_log() if line[0].startswith(prefix)],
                         [])

    def test_release_details_unreachable_or_silent(self):
        closed = free_port()
        h, got = self.install(api=f"https://127.0.0.1:{closed}")
        h.close()
        self.assertTrue(got["err"].startswith("The engine's release details could not be read: "
                                              f"Failed to connect to 127.0.0.1 port {closed}"),
                        got)
        self.assertTrue(got["err"].endswith(". Nothing was downloaded."), got)
        # A code host that never answers: a cancel ends the wait at once.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        silent.settimeout(PATIENCE)
        h = self.harness(api=f"https://127.0.0.1:{silent.getsockname()[1]}")
        waiting = h.send("engine_install", {"buildId": "cpu", "onProgress": {"$channel": 1}})
        connection, _ = silent.accept()
        self.assertEqual(h.call("engine_cancel", {"key": "engine"})["ok"], None)
        self.assertEqual(h.wait(waiting)["err"], "Cancelled.")
        h.close()
        connection.close()
        silent.close()

    def test_a_record_that_cannot_be_written_names_the_real_error(self):
        # "installed.txt" is a folder with something in it: the record cannot replace it.
        os.makedirs(os.path.join(self.engine(), "installed.txt", "inside"))
        h, got = self.install(extra=self.serve_build(CPU, self.build_archive()))
        h.close()
        self.assertEqual(got["err"], "Is a directory (os error 21)")
        self.assertEqual(sorted(os.listdir(self.engine())),
                         [f"{TAG}-cpu", "installed-archives.txt", "installed.txt"])

    def test_hostile_archives_write_nothing_outside(self):
        outside = os.path.join(self.tmp, "outside")
        # An absolute name of this run only, so that runs side by side never see each other's.
        absolute = f"/tmp/vt-absolute-escape-{os.getpid()}"
        cases = [
            ([("top/llama-server", b"x"), ("top/../../../escaped", b"evil")],
             "Path contains '..': top/../../../escaped"),
            ([(absolute, b"evil")], f"Path is absolute: {absolute}"),
            ([("top/", None), ("top/link", ("link", outside)), ("top/link/evil", b"evil")],
             f"Link target is absolute: {outside}"),
            ([("top/", None), ("top/up", ("link", "../../..")), ("top/up/evil", b"evil")],
             "Link target leaves the folder: ../../.."),
            # Each link reads as inside; together they lead out.
            ([("top/", None), ("top/d/", None), ("top/d/up", ("link", "..")),
              ("top/e", ("link", "d/up/.."))],
             "Link target leaves the folder: d/up/.."),
            # The same, in the order that makes each link look harmless when it is unpacked.
            ([("top/", None), ("top/up", ("link", "b1/b2/b3/../../..")), ("top/b1/", None),
              ("top/b1/b2/", None), ("top/b1/b2/b3", ("link", "."))],
             "Link target leaves the folder: b1/b2/b3/../../.."),
            ([("top/llama-server", b"x", 0o755), ("top/null", ("char", 1, 3))],
             "Not a file, folder or link: top/null"),
            ([("top/llama-server", b"x", 0o755), ("top/pipe", ("fifo",))],
             "Not a file, folder or link: top/pipe"),
        ]
        os.makedirs(outside, exist_ok=True)
        for entries, expected in cases:
            with self.subTest(expected=expected):
                part = os.path.join(self.engine(), CPU + ".part")
                if os.path.exists(part):
                    os.remove(part)
                h, got = self.install(extra=self.serve_build(CPU, tar_gz(entries)))
                h.close()
                self.assertEqual(got["err"], expected)
                self.assertEqual(os.listdir(outside), [])
                self.assertFalse(os.path.exists(absolute))
                self.assertFalse(os.path.exists(os.path.join(self.data, "escaped")))
                # The partial archive is kept after an extraction failure.
                self.assertTrue(os.path.exists(part))

    # ---- the engine server -----------------------------------------------------------------

    def installed(self):
        h, got = self.install(extra=self.serve_build(CPU, self.build_archive()))
        h.close()
        self.assertEqual(got["ok"], None)
        os.makedirs(self.models(), exist_ok=True)

    def model(self, name, mode):
        with open(os.path.join(self.models(), name), "w") as f:
            f.write(mode)

    def invocation(self):
        with open(os.path.join(self.engine(), f"{TAG}-cpu", "invocation.json")) as f:
            return json.load(f)

    def test_start_status_stop_and_remove_while_served(self):
        self.installed()
        self.model("m.gguf.gguf", "healthy-after 0.8")
        h = self.harness()
        self.assertEqual(h.call("engine_start", {"model": "m.gguf.gguf", "context": 0})["ok"],
                         self.port)
        build = os.path.join(self.engine(), f"{TAG}-cpu")
        seen = self.invocation()
        self.assertEqual(seen["argv"], ["-m", os.path.join(self.models(), "m.gguf.gguf"),
                                        "--host", "127.0.0.1", "--port", str(self.port),
                                        "-c", "2048", "-ngl", "0", "--jinja", "--alias", "m"])
        self.assertEqual(seen["cwd"], build)
        self.assertEqual(seen["stdin"], "/dev/null")
        status = h.call("engine_status")["ok"]
        self.assertEqual(status["running"], {"model": "m.gguf.gguf", "build": "cpu"})
        self.assertEqual(status["port"], self.port)
        with open(os.path.join(self.engine(), "server.log")) as f:
            log = f.read()
        self.assertIn("stand-in starting", log)
        self.assertIn("to standard error", log)
        self.assertEqual(h.call("engine_stop")["ok"], None)
        self.assertEqual(h.call("engine_status")["ok"]["running"], None)
        self.assertFalse(os.path.exists(f"/proc/{seen['pid']}"))

        # Removing the model being served stops the engine first.
        self.model("Big.GGUF", "healthy-after 0")
        self.assertEqual(h.call("engine_start", {"model": "Big.GGUF", "context": 200000})["ok"],
                         self.port)
        self.assertEqual(self.invocation()["argv"][7], "131072")
        self.assertEqual(self.invocation()["argv"][-1], "Big.GGUF")
        pid = self.invocation()["pid"]
        self.assertEqual(h.call("model_remove", {"name": "Big.GGUF"})["ok"], None)
        self.assertFalse(os.path.exists(f"/proc/{pid}"))
        self.assertEqual(h.call("engine_status")["ok"]["running"], None)
        h.close()

    def test_start_failures(self):
        h = self.harness()
        for model, expected in [("a/b.gguf", "No such model."), ("..x.gguf", "No such model."),
                                ("m.bin", "No such model."),
                                ("m.gguf", "Download the engine first.")]:
            with self.subTest(model=model):
                self.assertEqual(h.call("engine_start", {"model": model, "context": 1})["err"],
                                 expected)
        h.close()
        self.installed()
        self.model("exit.gguf", "exit")
        self.model("never.gguf", "never")
        # The full health limit: a server that exits ends the wait at once, however slowly
        # the machine starts it.
        h = self.harness()
        self.assertEqual(h.call("engine_start", {"model": "none.gguf", "context": 1})["err"],
                         "That model is not on this computer.")
        self.assertEqual(h.call("engine_start", {"model": "exit.gguf", "context": 4096})["err"],
                         "The engine stopped while loading the model.\n"
                         "line 3\nline 4\nline 5\nline 6\nline 7\nline 8")
        self.assertEqual(self.invocation()["argv"][7], "4096")
        h.close()
        # A shortened limit, still long enough for the stand-in to have written its first
        # lines on a loaded machine, which the answer quotes.
        h = self.harness(extra=["--engine-health-limit-ms", "10000"])
        got = h.call("engine_start", {"model": "never.gguf", "context": 1})["err"]
        self.assertEqual(got, "The engine took too long to load the model.\n"
                              "stand-in starting\nto standard error")
        self.assertFalse(os.path.exists(f"/proc/{self.invocation()['pid']}"))
        self.assertEqual(h.call("engine_status")["ok"]["running"], None)
        h.close()

    def test_the_server_dies_with_the_host(self):
        self.installed()
        self.model("m.gguf", "healthy-after 0")
        h = self.harness()
        self.assertEqual(h.call("engine_start", {"model": "m.gguf", "context": 1})["ok"], self.port)
        pid = self.invocation()["pid"]
        h.kill()
        deadline = time.monotonic() + PATIENCE
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.025)
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the engine outlived the host")


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
