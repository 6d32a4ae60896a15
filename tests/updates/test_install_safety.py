"""Installing an update is all or nothing: a full disk, a kill at any step, a bundle whose program
cannot start, a newer version installed by another copy, two copies installing at once and a
server that never answers each leave an installation whose program starts. Through the headless
harness, against nginx over HTTPS on loopback, with a per-user installation made by the bundle's
own install step.

usage: test_install_safety.py SOURCE_DIR BUILD_DIR"""

import fcntl
import io
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tarfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_updater  # noqa: E402
from test_updater import PATIENCE, UpdaterLab, run  # noqa: E402
from test_engine_harness import CPU, RELEASES, TAG, VULKAN, sha, tar_gz  # noqa: E402

NO_SPACE = "No space left on device (os error 28)"
BUSY = "Another copy of Vellumtide is installing an update. Try again when it has finished."
HARNESS = "vellumtide-harness"


def version_of(program):
    """What an installed program answers to --version, or None when it does not start."""
    try:
        done = subprocess.run([program, "--version"], capture_output=True, text=True,
                              timeout=PATIENCE)
    except OSError:
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def tar_bundle(version, files):
    """A bundle made with tar's format by hand: files is [(name, bytes, mode)] under one top
    folder."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        for name, data, mode in files:
            info = tarfile.TarInfo(f"vellumtide-{version}/{name}")
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


class SilentServer:
    """Accepts connections on loopback, completes the TLS handshake and then never reads or
    answers; counts them."""

    def __init__(self, folder):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(folder, "server.pem"),
                                     os.path.join(folder, "server.key"))
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.changed = threading.Condition()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._hold, args=(conn,), daemon=True).start()

    def _hold(self, conn):
        try:
            conn = self.context.wrap_socket(conn, server_side=True)
        except OSError:
            conn.close()
            return
        with self.changed:
            self.held.append(conn)
            self.changed.notify_all()

    def wait_for(self, count, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        with self.changed:
            while len(self.held) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"only {len(self.held)} of {count} connections came")
                self.changed.wait(left)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


class InstallSafetyTests(UpdaterLab, unittest.TestCase):
    @classmethod
    def prepare(cls):
        # For the test that installs many times, a small bundle packed by GNU tar: a program that
        # only answers its version, and a few files beside it, each one more point to be cut
        # short at.
        stage = os.path.join(cls.tmp, "small", "vellumtide-1.7.0")
        os.makedirs(os.path.join(stage, "share"))
        with open(os.path.join(stage, HARNESS), "w") as f:
            f.write('#!/bin/sh\n[ "$1" = --version ] && echo 1.7.0\n')
        os.chmod(os.path.join(stage, HARNESS), 0o755)
        for i in range(8):
            with open(os.path.join(stage, "share", f"part-{i}.txt"), "w") as f:
                f.write(f"part {i}\n")
        cls.next_small = subprocess.run(
            ["tar", "-czf", "-", "-C", os.path.dirname(stage), "--sort=name",
             os.path.basename(stage)], check=True, capture_output=True).stdout
        # The next version's harness without its debugging information: the same program,
        # a fraction of the bytes.
        cls.next_program = os.path.join(cls.tmp, "next-harness")
        run("strip", "--strip-debug", "-o", cls.next_program,
            os.path.join(BUILD, "next", HARNESS))

    def install_160(self):
        """1.6.0 installed by its bundle; answers its program by its version folder, which
        stays that program whatever "current" names later."""
        self.install_now()
        return self.app("1.6.0", HARNESS)

    def app(self, *parts):
        return os.path.join(self.data(), "app", *parts)

    def left_in_app(self):
        """Everything in the installation but its versions, its link and its lock."""
        return sorted(n for n in os.listdir(self.app())
                      if n != "current" and n != ".install.lock" and not n[0].isdigit())

    def assert_still(self, version, versions):
        self.assertEqual(self.current(), version)
        self.assertEqual(sorted(n for n in os.listdir(self.app()) if n[0].isdigit()), versions)
        self.assertEqual(self.left_in_app(), [])
        self.assertEqual(version_of(self.app("current", HARNESS)), version)

    def ready_harness(self, program, *extra, package=None):
        h = self.harness(*self.release("1.7.0", package or self.next_bytes), *extra,
                         program=program)
        self.assertTrue(self.check(h)["ready"], h.call("update_status"))
        return h

    def mount_tmpfs(self, where, size):
        os.makedirs(where, exist_ok=True)
        run("mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", where)
        self.addCleanup(subprocess.run, ["umount", "-l", where])

    # ---- a full disk ---------------------------------------------------------------------------

    @unittest.skipUnless(os.geteuid() == 0, "mounting a small file system needs root")
    def test_a_full_disk_fails_with_the_systems_text_and_changes_nothing(self):
        # Room for this version, the downloaded bundle and a little more: the new version's files
        # do not fit.
        unpacked = os.path.join(self.tmp, "size-of-1.6.0")
        if not os.path.isdir(unpacked):
            os.makedirs(unpacked)
            run("tar", "-xzf", self.bundle_now, "-C", unpacked)
        now = int(run("du", "-sb", unpacked).split()[0])
        self.mount_tmpfs(os.path.join(self.home, "data"),
                         now + len(self.next_bytes) + 8 * 1024 * 1024)
        program = self.install_160()

        # update_now, then the install on exit.
        h = self.ready_harness(program)
        answer = h.call("update_now")["err"]
        self.assertTrue(answer.startswith("The update could not be unpacked: ") and
                        answer.endswith(NO_SPACE), answer)
        self.assertEqual(h.call("desktop_info")["ok"]["version"], "1.6.0")
        self.assertEqual(h.close(), 0)
        self.assert_still("1.6.0", ["1.6.0"])
        h = self.ready_harness(program)
        self.assertEqual(h.close(), 0)
        self.assert_still("1.6.0", ["1.6.0"])

        # An engine build that unpacks past the free room: the one installed stays.
        good = tar_gz([("top/llama-server", b"#!/bin/sh\n", 0o755)])
        free = os.statvfs(self.data()).f_bavail * os.statvfs(self.data()).f_frsize
        big = tar_gz([("top/llama-server", b"#!/bin/sh\n", 0o755),
                      ("top/libggml.so", bytes(free + 4 * 1024 * 1024))])
        self.production.put(f"{self.name}/{RELEASES}/{CPU}", good)
        self.production.put(f"{self.name}/{RELEASES}/{VULKAN}", big)
        h = self.harness("--ca-file", self.ca, "--update-first-wait-ms", "3600000",
                         "--code-host", f"{self.production.origin}/{self.name}",
                         "--api-origin", f"{self.production.origin}/no-api",
                         "--engine-archive", f"{CPU}={len(good)}:{sha(good)}",
                         "--engine-archive", f"{VULKAN}={len(big)}:{sha(big)}", program=program)
        for build, expected in (("cpu", {"ok": None}), ("vulkan", {"err": NO_SPACE})):
            with self.subTest(build=build):
                self.assertEqual(h.call("engine_install", {"buildId": build,
                                                           "onProgress": {"$channel": 1}}),
                                 expected)
        self.assertEqual(h.call("engine_status")["ok"]["installed"], "cpu")
        h.close()
        engine = os.path.join(self.data(), "engine")
        with open(os.path.join(engine, "installed.txt")) as f:
            self.assertEqual(f.read(), f"{TAG} cpu")
        self.assertEqual(sorted(os.listdir(engine)),
                         [f"{TAG}-cpu", "installed-archives.txt", "installed.txt",
                          f"{VULKAN}.part"])
        self.assertEqual(os.listdir(os.path.join(engine, f"{TAG}-cpu")), ["llama-server"])

    # ---- a kill at any step ----------------------------------------------------------------------

    def test_a_kill_at_any_step_leaves_a_program_that_starts(self):
        program = self.install_160()
        options = self.release("1.7.0", self.next_small)
        steps = 0
        while True:
            steps += 1
            self.assertLess(steps, 100, "the install never ran to its end")
            h = self.harness(*options, "--update-die-at-step", str(steps), program=program)
            self.assertTrue(self.check(h)["ready"])
            code = h.close()
            if code == 0:
                break
            with self.subTest(step=steps):
                self.assertEqual(code, -9)
                # Whatever "current" names starts and answers its version.
                self.assertIn(self.current(), ("1.6.0", "1.7.0"))
                self.assertEqual(version_of(self.app("current", HARNESS)), self.current())
                # The next install ends the work and leaves nothing of the one cut short.
                h = self.harness(*options, program=program)
                self.assertTrue(self.check(h)["ready"])
                self.assertEqual(h.close(), 0)
                self.assertEqual(self.current(), "1.7.0")
                self.assertEqual(version_of(self.app("current", HARNESS)), "1.7.0")
                self.assertEqual(self.left_in_app(), [])
            # Back to 1.6.0 for the next step.
            os.remove(self.app("current"))
            os.symlink("1.6.0", self.app("current"))
            shutil.rmtree(self.app("1.7.0"))
        # Cut short at each: writing the bundle, each entry unpacked, the proof, each file
        # synced, the rename, the switch and the clean-up.
        self.assertGreaterEqual(steps - 1, 20)
        self.assertEqual(self.current(), "1.7.0")
        self.assertEqual(self.left_in_app(), [])

    # ---- a program that cannot start -------------------------------------------------------------

    def test_a_bundle_whose_program_cannot_start_is_refused_before_the_switch(self):
        program = self.install_160()
        with open(self.next_program, "rb") as f:
            next_program = f.read()
        lead = "Version 1.7.0 was not installed: its program "
        cases = [
            ("not executable", [(HARNESS, next_program, 0o644)],
             lead + "does not start (Permission denied (os error 13))."),
            ("ends at once", [(HARNESS, b"#!/bin/sh\necho broken >&2\nexit 3\n", 0o755)],
             lead + "ended with code 3 (broken)."),
            ("another version", [(HARNESS, b"#!/bin/sh\necho 1.6.9\n", 0o755)],
             lead + 'answers version "1.6.9".'),
        ]
        base = self.name
        for what, files, expected in cases:
            with self.subTest(what):
                self.name = f"{base}-{len(what)}"
                h = self.ready_harness(program, package=tar_bundle("1.7.0", files))
                self.assertEqual(h.call("update_now"), {"err": expected})
                status = h.call("update_status")["ok"]
                self.assertEqual((status["ready"], status["error"]), (False, expected))
                self.assertEqual(h.call("desktop_info")["ok"]["version"], "1.6.0")
                self.assertEqual(h.close(), 0)
                self.assert_still("1.6.0", ["1.6.0"])

    # ---- another copy ----------------------------------------------------------------------------

    def put_version_by_hand(self, version):
        os.makedirs(self.app(version))
        shutil.copy2(self.next_program, self.app(version, HARNESS))
        os.symlink(version, self.app(f".link-{version}"))
        os.rename(self.app(f".link-{version}"), self.app("current"))

    def test_a_newer_version_installed_meanwhile_is_never_replaced_by_an_older(self):
        program = self.install_160()
        refusal = "Vellumtide 1.8.0 is already installed, so 1.7.0 was not installed."
        # update_now, then quitting, each with 1.7.0 ready when 1.8.0 arrives by hand.
        h = self.ready_harness(program)
        self.put_version_by_hand("1.8.0")
        self.assertEqual(h.call("update_now"), {"err": refusal})
        self.assertEqual(h.close(), 0)
        h = self.ready_harness(program)
        self.assertEqual(h.close(), 0)
        self.assertEqual(self.current(), "1.8.0")
        self.assertEqual(sorted(n for n in os.listdir(self.app()) if n[0].isdigit()),
                         ["1.6.0", "1.8.0"])
        self.assertEqual(self.left_in_app(), [])

    def test_two_installs_take_turns(self):
        program = self.install_160()
        lock_file = open(self.app(".install.lock"), "a")
        self.addCleanup(lock_file.close)
        fcntl.flock(lock_file, fcntl.LOCK_EX)
        # Held too long: the install gives up with the text and changes nothing.
        h = self.ready_harness(program, "--update-lock-wait-ms", "300")
        self.assertEqual(h.call("update_now"), {"err": BUSY})
        self.assertEqual(h.close(), 0)
        self.assert_still("1.6.0", ["1.6.0"])
        # Two copies quitting at once while the lock is held: both wait, one installs, the other
        # finds the version already there.
        first = self.ready_harness(program)
        second = self.ready_harness(program)
        for h in (first, second):
            h.proc.stdin.close()
        fcntl.flock(lock_file, fcntl.LOCK_UN)
        for h in (first, second):
            self.assertEqual(h.proc.wait(timeout=PATIENCE * 2), 0)
        self.assert_still("1.7.0", ["1.6.0", "1.7.0"])

    def test_installing_the_running_version_again_keeps_it_installed(self):
        program = self.install_160()
        h = self.ready_harness(program)
        # The bundle's install step over the running version: its file is replaced under it.
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"))
        run(os.path.join(self.home, "unpacked", "vellumtide-1.6.0", "install"),
            *self.install_user(), env=env)
        self.assertTrue(os.readlink(f"/proc/{h.proc.pid}/exe").endswith(" (deleted)"))
        h.send("update_now")
        new_program = self.app("1.7.0", HARNESS)
        test_updater.wait_until(lambda: os.readlink(f"/proc/{h.proc.pid}/exe") == new_program,
                                "the new version to take over the process")
        self.assertEqual(h.call("desktop_info")["ok"]["version"], "1.7.0")
        self.assertEqual(h.close(), 0)

    # ---- servers that never answer ---------------------------------------------------------------

    def test_a_silent_server_ends_the_check_and_the_schedule_goes_on(self):
        silent = SilentServer(self.production.folder)
        self.addCleanup(silent.close)
        self.release("1.7.0", test_updater.small_bundle("1.7.0"))
        options = self.options()
        at = options.index("--update-origin")
        options[at:at + 4] = ["--update-origin", f"https://127.0.0.1:{silent.port}"]
        # The manifest's server never answers: the check ends at the stall limit (a missing
        # manifest before the cut-off: ready, with the warning).
        h = self.harness(*options, "--update-stall-ms", "1000")
        started = time.monotonic()
        status = self.check(h)
        self.assertLess(time.monotonic() - started, 30)
        self.assertEqual((status["checking"], status["ready"]), (False, True))
        self.assertIsNotNone(status["warning"])
        h.close()

        # The feed's server never answers and the stall limit is the full 30 s: the next
        # scheduled check still comes one period after the first began.
        h = self.harness("--ca-file", self.ca, "--update-feed",
                         f"https://127.0.0.1:{silent.port}/latest.json",
                         "--update-first-wait-ms", "0", "--update-period-ms", "500")
        before = len(silent.held)
        silent.wait_for(before + 2)
        self.assertTrue(h.call("update_status")["ok"]["checking"])
        h.kill()

    def test_no_redirect_from_https_to_http(self):
        self.release("1.7.0", test_updater.small_bundle("1.7.0"))
        feed = f"{self.name}/{test_updater.FEED}"
        h = self.harness("--ca-file", self.ca, "--update-first-wait-ms", "3600000",
                         "--update-feed", f"{self.beta.origin}/to-http/{feed}")
        error = self.check(h)["error"]
        self.assertEqual(error, 'The update feed could not be reached: Protocol "http" not '
                                'supported or disabled in libcurl')
        h.close()
        # The same feed over plain http is there: only the redirect was refused.
        self.assertEqual(len([line for line in self.beta.access_log()
                              if line[0] == f"/{feed}"]), 0)


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv[1], sys.argv[2]
    test_updater.SOURCE, test_updater.BUILD = SOURCE, BUILD
    unittest.main(argv=sys.argv[:1], verbosity=2)
