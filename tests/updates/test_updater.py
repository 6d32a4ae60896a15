"""The updater through the headless harness, against nginx over HTTPS on loopback (a production
and a beta web-app origin, each with a test certificate authority): update feeds, release bundles
made by scripts/package.sh and signed by the maker's tool (tools/release/) with test keys and
Debian's minisign, release manifests, a per-user installation made by the bundle's own install
step, and a stand-in engine server that installing must stop.

usage: test_updater.py SOURCE_DIR BUILD_DIR"""

import base64
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "engine", "peers"))
sys.path.insert(0, os.path.join(HERE, "..", "engine"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import https_peer  # noqa: E402
from harness_driver import PATIENCE, Harness  # noqa: E402
from test_engine_harness import CPU, RELEASES, TAG, free_port, sha  # noqa: E402

SOURCE = BUILD = None
CONTEXT = "vellumtide-test-ctx-1"  # 21 bytes, as the release context must be
PASSPHRASE = "test passphrase, not a secret"
CUT_OFF = 1801440000  # 2027-02-01 00:00:00 UTC
FEED = "download/latest.json"
BUNDLE = "vellumtide-1.7.0-linux-x86_64.tar.gz"
NOTHING_WAITING = "No new version is waiting."
NOT_INSTALLED = ("This copy of Vellumtide is not installed for updates: it does not run from a "
                 "per-user installation. Install the release bundle with its install step to "
                 "update in place.")
THROUGH_PACKAGE_MANAGER = ("This copy of Vellumtide was installed by the system\u2019s package "
                           "manager, which also installs its updates: update Vellumtide there "
                           "(for example with apt).")


def run(*command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{command[0]} {command[1] if len(command) > 1 else ''} failed "
                             f"with {done.returncode}: {done.stderr}{done.stdout}")
    return done.stdout


def tool(*args):
    env = dict(os.environ, VELLUMTIDE_RELEASE_PASSPHRASE=PASSPHRASE)
    return run("node", os.path.join(SOURCE, "tools", "release", "release.mjs"), *args, env=env)


def small_bundle(version):
    """A bundle that is only checked, never installed."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tar:
        info = tarfile.TarInfo(f"vellumtide-{version}/vellumtide-harness")
        data = b"#!/bin/sh\n"
        info.size, info.mode = len(data), 0o755
        tar.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def wait_until(check, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


class UpdaterLab:
    """Two origins, the maker's keys, this version's and the next version's bundles and a
    stand-in engine build, made once for a class of tests; a scratch home for each test."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vt-updater-")
        cls.production = https_peer.Peer(os.path.join(cls.tmp, "production"))
        cls.beta = https_peer.Peer(os.path.join(cls.tmp, "beta"))
        cls.ca = os.path.join(cls.tmp, "ca.pem")
        with open(cls.ca, "w") as out:
            for peer in (cls.production, cls.beta):
                with open(peer.ca) as f:
                    out.write(f.read())
        keys = os.path.join(cls.tmp, "keys")
        tool("keys", "--out", keys)
        with open(os.path.join(keys, "release-keys.public.json")) as f:
            public = json.load(f)
        cls.keys = keys
        cls.release_keys = f"{public['mldsa65']}:{public['ed25519']}:{CONTEXT}"
        cls.minisign = {}
        for name in ("maker", "other"):
            pub, sec = os.path.join(keys, f"{name}.pub"), os.path.join(keys, f"{name}.key")
            run("minisign", "-G", "-W", "-p", pub, "-s", sec)
            with open(pub, "rb") as f:
                cls.minisign[name] = (sec, base64.b64encode(f.read()).decode())
        # The bundles: this version, installed per user, and the next one served.
        bundles = os.path.join(cls.tmp, "bundles")
        cls.bundle_now = run(os.path.join(SOURCE, "scripts", "package.sh"), "--build-dir", BUILD,
                             "--version", "1.6.0", "--with-harness", "--out",
                             bundles).strip().splitlines()[-1]
        cls.bundle_next = run(os.path.join(SOURCE, "scripts", "package.sh"), "--build-dir",
                              os.path.join(BUILD, "next"), "--version", "1.7.0",
                              "--with-harness", "--out", bundles).strip().splitlines()[-1]
        with open(cls.bundle_next, "rb") as f:
            cls.next_bytes = f.read()
        # A stand-in engine server, installed as an engine build from the production origin.
        with open(os.path.join(HERE, "..", "engine", "peers", "stand_in_server.py"), "rb") as f:
            script = f.read()
        top = "llama-b11598-bin-ubuntu-x64"
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz") as tar:
            info = tarfile.TarInfo(f"{top}/llama-server")
            info.size, info.mode = len(script), 0o755
            tar.addfile(info, io.BytesIO(script))
        cls.engine_build = buf.getvalue()
        cls.production.put(f"{RELEASES}/{CPU}", cls.engine_build)
        cls.count = 0
        cls.prepare()

    @classmethod
    def prepare(cls):
        """What a class of tests adds to the lab."""

    @classmethod
    def tearDownClass(cls):
        cls.production.stop()
        cls.beta.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        type(self).count += 1
        self.name = f"t{self.count}"
        self.home = os.path.join(self.tmp, self.name)
        os.makedirs(self.home)
        self.harnesses = []

    def tearDown(self):
        for h in self.harnesses:
            if h.proc.poll() is None:
                h.kill()

    # ---- what the origins serve ----------------------------------------------------------------

    def release(self, version, package, *, manifest=True, signer="maker", served=None,
                feed_at="beta"):
        """Serves `package` as `version` under this test's own paths: the bundle at production,
        its release manifest at production, and a feed at the beta origin (or both, or the one
        named). Answers the harness options that point there. `served` replaces the bytes served
        after signing."""
        folder = os.path.join(self.home, "release")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"vellumtide-{version}-linux-x86_64.tar.gz")
        with open(path, "wb") as f:
            f.write(package)
        url = f"{self.production.origin}/{self.name}/{os.path.basename(path)}"
        self.production.put(f"{self.name}/{os.path.basename(path)}",
                            package if served is None else served)
        feed = os.path.join(folder, "latest.json")
        tool("feed", "--version", version, "--url", url, "--bundle", path, "--minisign-key",
             self.minisign[signer][0], "--out", feed)
        with open(feed, "rb") as f:
            feed_bytes = f.read()
        origins = {"beta": [self.beta], "production": [self.production],
                   "both": [self.beta, self.production]}[feed_at]
        for peer in origins:
            peer.put(f"{self.name}/{FEED}", feed_bytes)
        if manifest:
            out = os.path.join(folder, "manifest.json")
            tool("manifest", "--keys", self.keys, "--context", CONTEXT, "--version", version,
                 "--bundle", path, "--url", url, "--out", out)
            with open(out, "rb") as f:
                self.production.put(f"{self.name}/releases/desktop/{version}.json", f.read())
        return self.options()

    def options(self, key="maker"):
        return ["--ca-file", self.ca,
                "--update-feed", f"{self.beta.origin}/{self.name}/{FEED}",
                "--update-feed", f"{self.production.origin}/{self.name}/{FEED}",
                "--update-origin", f"{self.production.origin}/{self.name}",
                "--update-origin", f"{self.beta.origin}/{self.name}",
                "--update-key", self.minisign[key][1],
                "--release-keys", self.release_keys,
                # No background check in the middle of a test.
                "--update-first-wait-ms", "3600000"]

    def requests(self, peer):
        return [line[0] for line in peer.access_log() if line[0].startswith(f"/{self.name}/")]

    def logged(self, peer, count):
        """This test's requests at `peer` once at least `count` are in its log: nginx writes a
        request's line after its answer has gone, so a client can be done before the line is."""
        return wait_until(lambda: len(self.requests(peer)) >= count and self.requests(peer),
                          f"{count} requests in the log")

    # ---- harnesses -----------------------------------------------------------------------------

    def harness(self, *options, program=None):
        h = Harness(program or os.path.join(BUILD, "vellumtide-harness"),
                    "--data-dir", self.home, *options)
        self.harnesses.append(h)
        return h

    def data(self):
        return os.path.join(self.home, "data", "app.tembrix.vellumtide")

    def install_now(self):
        """This version installed per user by its bundle's own install step; answers the
        installed harness."""
        unpacked = os.path.join(self.home, "unpacked")
        os.makedirs(unpacked)
        run("tar", "-xzf", self.bundle_now, "-C", unpacked)
        env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"))
        run(os.path.join(unpacked, "vellumtide-1.6.0", "install"), *self.install_user(), env=env)
        self.assertEqual(self.current(), "1.6.0")
        return os.path.join(self.data(), "app", "current", "vellumtide-harness")

    def install_user(self):
        """The bundle's install step installs for a named user only when run as root."""
        return ["--user", "root"] if os.geteuid() == 0 else []

    def current(self):
        return os.readlink(os.path.join(self.data(), "app", "current"))

    def cmdline(self, h):
        with open(f"/proc/{h.proc.pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")

    def check(self, h):
        return h.call("update_check", timeout=PATIENCE * 2)["ok"]

    def event_names(self, h):
        return [e["event"] for e in h.events if e["event"].startswith("update-")]


class UpdaterTests(UpdaterLab, unittest.TestCase):
    # ---- the tests -----------------------------------------------------------------------------

    def test_the_whole_path_from_check_to_the_new_version_running(self):
        program = self.install_now()
        options = [*self.release("1.7.0", self.next_bytes), "--code-host",
                   self.production.origin, "--api-origin", self.production.origin + "/no-api",
                   "--engine-archive", f"{CPU}={len(self.engine_build)}:{sha(self.engine_build)}",
                   "--engine-port", str(free_port())]
        h = self.harness(*options, program=program)
        # A stand-in engine server runs; installing must stop it first.
        self.assertEqual(h.call("engine_install", {"buildId": "cpu", "onProgress": {"$channel": 1}})["ok"], None)
        models = os.path.join(self.data(), "models")
        os.makedirs(models, exist_ok=True)
        with open(os.path.join(models, "m.gguf"), "w") as f:
            f.write("healthy-after 0")
        self.assertIn("ok", h.call("engine_start", {"model": "m.gguf", "context": 1}))
        with open(os.path.join(self.data(), "engine", f"{TAG}-cpu", "invocation.json")) as f:
            engine_pid = json.load(f)["pid"]

        status = self.check(h)
        self.assertEqual(status, {"enabled": True, "available": "1.7.0", "ready": True,
                                  "checking": False, "error": None, "warning": None,
                                  "packaged": False})
        self.assertEqual(self.event_names(h), ["update-ready"])
        self.assertEqual(h.wait_for_events("update-ready")[0], {"version": "1.7.0"})
        self.assertEqual(h.call("update_status")["ok"], status)

        old_cmdline = self.cmdline(h)
        h.send("update_now")
        new_program = os.path.join(self.data(), "app", "1.7.0", "vellumtide-harness")
        wait_until(lambda: os.readlink(f"/proc/{h.proc.pid}/exe") == new_program,
                   "the new version to take over the process")
        self.assertFalse(process_alive(engine_pid))
        self.assertEqual(self.current(), "1.7.0")
        # The same arguments (in place a moment after the new image's file), the same standard
        # input and output.
        new_cmdline = wait_until(lambda: self.cmdline(h)[1:] and self.cmdline(h),
                                 "the new version's arguments")
        self.assertEqual(new_cmdline[1:], old_cmdline[1:])
        self.assertEqual(h.call("desktop_info")["ok"]["version"], "1.7.0")
        self.assertEqual(h.call("update_status")["ok"]["ready"], False)
        self.assertEqual(h.close(), 0)

    def test_quitting_installs_a_waiting_update_and_nothing_else(self):
        program = self.install_now()
        # Nothing waiting: nothing is installed.
        h = self.harness(*self.release("1.7.0", self.next_bytes), program=program)
        self.assertEqual(h.call("update_now"), {"err": NOTHING_WAITING})
        self.assertEqual(h.close(), 0)
        self.assertEqual(self.current(), "1.6.0")
        # Ready: quitting installs it, and starts nothing.
        h = self.harness(*self.options(), program=program)
        self.assertTrue(self.check(h)["ready"])
        self.assertEqual(h.close(), 0)
        self.assertEqual(self.current(), "1.7.0")
        self.assertTrue(os.access(os.path.join(self.data(), "app", "1.7.0",
                                               "vellumtide-harness"), os.X_OK))

    def test_a_copy_not_installed_checks_but_cannot_install_and_the_failure_clears_ready(self):
        h = self.harness(*self.release("1.7.0", small_bundle("1.7.0")))
        self.assertTrue(self.check(h)["ready"])
        self.assertEqual(h.call("update_now"), {"err": NOT_INSTALLED})
        status = h.call("update_status")["ok"]
        self.assertEqual((status["ready"], status["available"], status["error"]),
                         (False, None, NOT_INSTALLED))
        self.assertEqual(h.call("update_now"), {"err": NOTHING_WAITING})
        # Checks resume: the same update is fetched and proved again (the package and the
        # manifest each time).
        self.logged(self.production, 2)
        self.assertTrue(self.check(h)["ready"])
        self.logged(self.production, 4)
        self.assertEqual(h.close(), 0)

    def packaged_harness(self, *options):
        """This build's harness where a system package puts the program: beside the package's
        system-package file (a hard link is started by the path it is reached by)."""
        lib = os.path.join(self.home, "usr", "lib", "vellumtide")
        program = os.path.join(lib, "vellumtide-harness")
        if not os.path.exists(program):
            os.makedirs(lib)
            os.link(os.path.join(BUILD, "vellumtide-harness"), program)
            shutil.copy(os.path.join(SOURCE, "data", "deb", "system-package"), lib)
        return self.harness(*options, program=program)

    def test_a_packaged_copy_proves_updates_and_leaves_installing_to_the_package_manager(self):
        package = small_bundle("1.7.0")
        other_key = "The update was signed with another key than the update-signing key."
        cases = [  # what is served, the status after the check, the events heard
            ("proved", {}, dict(ready=True, available="1.7.0", error=None), ["update-ready"]),
            ("signed with another key", dict(signer="other"),
             dict(ready=False, available="1.7.0", error=other_key), []),
        ]
        for what, change, after, events in cases:
            with self.subTest(what):
                self.name = f"{self.name}-{len(what)}"
                h = self.packaged_harness(*self.release("1.7.0", package, **change))
                self.assertTrue(h.call("update_status")["ok"]["packaged"])
                status = self.check(h)
                self.assertEqual({key: status[key] for key in after}, after)
                self.assertEqual(self.event_names(h), events)
                # Nothing is installed, now or at the end, and the status stays as it was.
                self.assertEqual(h.call("update_now"), {"err": THROUGH_PACKAGE_MANAGER})
                self.assertEqual(h.call("update_status")["ok"], status)
                self.assertEqual(h.close(), 0)
                self.assertFalse(os.path.exists(os.path.join(self.data(), "app")))

    def test_a_check_while_ready_answers_at_once_without_a_request(self):
        h = self.harness(*self.release("1.7.0", small_bundle("1.7.0")))
        first = self.check(h)
        self.assertTrue(first["ready"])
        # The feed, the package and the manifest, all in the logs before the second check.
        self.logged(self.beta, 1)
        self.logged(self.production, 2)
        self.assertEqual(self.check(h), first)
        self.assertEqual((len(self.requests(self.beta)), len(self.requests(self.production))),
                         (1, 2))
        self.assertEqual(self.event_names(h), ["update-ready"])
        h.close()

    def test_missing_manifest_before_and_after_the_cut_off(self):
        options = self.release("1.8.0", small_bundle("1.8.0"), manifest=False)
        warning = ("Version 1.8.0 has no signed release manifest yet. It installs as before; "
                   "from 1 Feb 2027 it would not.")
        h = self.harness(*options, "--update-clock", str(CUT_OFF - 1))
        status = self.check(h)
        self.assertEqual((status["ready"], status["warning"], status["error"]),
                         (True, warning, None))
        self.assertEqual(self.event_names(h), ["update-unsigned", "update-ready"])
        self.assertEqual(h.wait_for_events("update-unsigned")[0],
                         {"version": "1.8.0", "why": warning})
        h.close()

        refusal = "Version 1.8.0 was not installed: it has no signed release manifest."
        h = self.harness(*options, "--update-clock", str(CUT_OFF))
        status = self.check(h)
        self.assertEqual(status, {"enabled": True, "available": None, "ready": False,
                                  "checking": False, "error": refusal, "warning": None,
                                  "packaged": False})
        self.assertEqual(h.wait_for_events("update-refused")[0],
                         {"version": "1.8.0", "why": refusal, "missing": True})
        # Refused again at the next check, with the event again.
        self.check(h)
        self.assertEqual(len(h.wait_for_events("update-refused", 2)), 2)
        h.close()

    def test_packages_that_are_not_the_makers_are_refused(self):
        package = small_bundle("1.7.0")
        changed = bytearray(package)
        changed[len(changed) // 2] ^= 1
        cases = [
            ("signed with another key", dict(signer="other"),
             "The update was signed with another key than the update-signing key."),
            ("bytes changed after signing", dict(served=bytes(changed)),
             "The update's signature does not match its bytes."),
        ]
        for what, change, error in cases:
            with self.subTest(what):
                self.name = f"{self.name}-{len(what)}"
                h = self.harness(*self.release("1.7.0", package, **change))
                status = self.check(h)
                self.assertEqual((status["ready"], status["available"], status["error"]),
                                 (False, "1.7.0", error))
                self.assertEqual(self.event_names(h), [])
                h.close()

    def test_a_manifest_that_fails_refuses_the_update(self):
        options = self.release("1.7.0", small_bundle("1.7.0"))
        # The manifest at production names another package.
        other = os.path.join(self.home, "other.tar.gz")
        with open(other, "wb") as f:
            f.write(small_bundle("1.7.0") + b"\0")
        out = os.path.join(self.home, "other-manifest.json")
        tool("manifest", "--keys", self.keys, "--context", CONTEXT, "--version", "1.7.0",
             "--bundle", other, "--out", out)
        with open(out, "rb") as f:
            self.production.put(f"{self.name}/releases/desktop/1.7.0.json", f.read())
        h = self.harness(*options)
        refusal = ("Version 1.7.0 was not installed: the installer fetched is not the one its "
                   "release names.")
        self.assertEqual(self.check(h)["error"], refusal)
        self.assertEqual(h.wait_for_events("update-refused")[0],
                         {"version": "1.7.0", "why": refusal, "missing": False})
        h.close()

    def test_feeds_in_order_and_no_newer_version(self):
        # The beta feed answers 404: the production feed is read.
        self.release("1.6.0", small_bundle("1.6.0"), feed_at="production")
        h = self.harness(*self.options())
        self.assertEqual(self.check(h), {"enabled": True, "available": None, "ready": False,
                                         "checking": False, "error": None, "warning": None,
                                  "packaged": False})
        self.assertEqual(self.logged(self.beta, 1), [f"/{self.name}/{FEED}"])
        self.assertEqual(self.logged(self.production, 1), [f"/{self.name}/{FEED}"])
        h.close()
        # No feed at all: the last failure is the error; no event.
        h = self.harness("--ca-file", self.ca, "--update-first-wait-ms", "3600000",
                         "--update-feed", f"{self.beta.origin}/{self.name}/nothing.json")
        self.assertEqual(self.check(h)["error"], "The update feed answered 404 Not Found.")
        self.assertEqual(self.event_names(h), [])
        h.close()

    def test_the_first_check_comes_twenty_seconds_after_start_up(self):
        self.release("1.6.0", small_bundle("1.6.0"))
        started = time.monotonic()
        h = self.harness(*self.options()[:-2])
        wait_until(lambda: self.requests(self.beta), "the first background check", 60)
        self.assertGreaterEqual(time.monotonic() - started, 20)
        h.close()


if __name__ == "__main__":
    SOURCE, BUILD = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
