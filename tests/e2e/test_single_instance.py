"""The real program's single instance against what another user, or a broken first instance,
can put in its way. Without XDG_RUNTIME_DIR the lock and the socket live in
$TMPDIR/vellumtide-<uid>/app.tembrix.vellumtide; TMPDIR is a sticky, world-writable folder of
the test's own, as /tmp is, so a second local user made by the test (useradd, removed at the
end) can squat there. The stand-in for whatever holds the lock is tests/e2e/peers/instance_peer.py.

Usage: test_single_instance.py <vellumtide>. Needs root (useradd) and a display
(with-display.sh)."""

import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "peers", "instance_peer.py")
PROGRAM = None
# Only a real hang reaches this, even with the sanitizer build on a loaded machine.
PATIENCE = 60
LINK = "vellumtide://notes/42?token=secret-7f3a"
FAILED = "error while building the Vellumtide desktop app: "
APP = "app.tembrix.vellumtide"


def wait_until(check, timeout, pause=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(pause)
    return check()


class SingleInstance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.user = f"vtsquat{os.getpid() % 100000}"
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", cls.user],
                       check=True)
        entry = pwd.getpwnam(cls.user)
        cls.uid, cls.gid = entry.pw_uid, entry.pw_gid

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["userdel", cls.user], check=False)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vt-instance-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.tmp = os.path.join(self.home, "tmp")
        os.mkdir(self.tmp)
        os.chmod(self.tmp, 0o1777)
        os.chmod(self.home, 0o755)
        self.env = dict(os.environ, TMPDIR=self.tmp,
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, "data"))
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.base = os.path.join(self.tmp, f"vellumtide-{os.geteuid()}")
        self.folder = os.path.join(self.base, APP)
        self.socket = os.path.join(self.folder, "instance.sock")

    def launch(self, *args, name="program"):
        log = open(os.path.join(self.home, name + ".log"), "w+b")
        self.addCleanup(log.close)
        p = subprocess.Popen([PROGRAM, *args], env=self.env, stdout=log, stderr=log)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        p.log = log
        return p

    def output(self, p):
        p.log.seek(0)
        return p.log.read().decode(errors="replace")

    def peer(self, *options):
        p = subprocess.Popen([sys.executable, PEER, self.folder, *options],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return p

    def heard(self, peer):
        """Ends the peer and answers every command line it was handed."""
        peer.stdin.close()
        lines = peer.stdout.read().splitlines()
        peer.wait(timeout=PATIENCE)
        return [json.loads(line)["got"] for line in lines]

    def make(self, path, mode, owner):
        os.mkdir(path)
        os.chmod(path, mode)
        os.chown(path, owner, owner and self.gid)

    # ---- another user -------------------------------------------------------------------

    def test_another_user_gets_no_deep_link(self):
        cases = [
            # name, base (mode, owner), app folder (mode, owner), refusal; the lock's holder
            # and the socket's listener are the other user's in every case
            ("a folder another user made, open to all", (0o777, "squatter"), (0o777, "squatter"),
             f"{self.base} belongs to another user (uid {self.uid})"),
            ("our own folder, open to all", (0o777, "us"), (0o777, "squatter"),
             f"{self.base} can be changed by other users"),
            ("our own folder, another user's app folder", (0o700, "us"), (0o700, "squatter"),
             f"{self.folder} belongs to another user (uid {self.uid})"),
            ("our own folders, another user's listener", (0o700, "us"), (0o700, "us"),
             f"{self.socket} is held by another user (uid {self.uid})"),
        ]
        owners = {"us": 0, "squatter": self.uid}
        for name, (base_mode, base_owner), (mode, owner), refusal in cases:
            with self.subTest(name):
                try:
                    self.make(self.base, base_mode, owners[base_owner])
                    self.make(self.folder, mode, owners[owner])
                    peer = self.peer("--as", f"{self.uid}:{self.gid}")
                    launch = self.launch(LINK)
                    self.assertEqual(launch.wait(timeout=PATIENCE), 1)
                    self.assertIn(FAILED, self.output(launch))
                    self.assertIn(refusal, self.output(launch))
                    # A connection that the launch dropped unsent may show as an empty hand-over.
                    self.assertEqual([got for got in self.heard(peer) if got], [],
                                     "the link reached the other user")
                finally:
                    shutil.rmtree(self.base, ignore_errors=True)

    # ---- a first instance that cannot take the command line -------------------------------

    def connect(self):
        client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        client.settimeout(PATIENCE)
        client.connect(self.socket)
        return client

    def hand(self, data):
        client = self.connect()
        client.sendall(data)
        client.shutdown(socket.SHUT_WR)
        answer = client.recv(16)
        client.close()
        return answer

    def start_first(self):
        first = self.launch("--background", name="first")
        self.assertTrue(wait_until(lambda: os.path.exists(self.socket), PATIENCE),
                        "the first instance never listened")
        return first

    def test_an_oversized_command_line_is_refused_and_nothing_hangs(self):
        first = self.start_first()
        limit = 64 * 1024
        # The running instance answers at its limit and past it.
        self.assertEqual(self.hand(b"x" * (limit - 1) + b"\0"), b"ok")
        self.assertEqual(self.hand(b"x" * limit + b"\0"), b"no")
        # A launch with a longer link ends at once with a reason, and stays ended.
        second = self.launch("vellumtide://notes/" + "a" * limit, name="second")
        self.assertEqual(second.wait(timeout=PATIENCE), 1)
        self.assertIn(FAILED + "the command line is longer than the running Vellumtide takes "
                      "(64 KiB)", self.output(second))
        first.terminate()
        self.assertEqual(first.wait(timeout=PATIENCE), 0)
        self.assertIsNotNone(second.poll())

    def test_a_first_instance_that_never_answers(self):
        self.make(self.base, 0o700, 0)
        self.make(self.folder, 0o700, 0)
        peer = self.peer("--silent")
        started = time.monotonic()
        launch = self.launch(LINK)
        self.assertEqual(launch.wait(timeout=PATIENCE), 1)
        self.assertIn(f"{FAILED}another Vellumtide holds {self.folder}/instance.lock but does "
                      f"not answer on {self.socket}", self.output(launch))
        # 5 s for the answer and 10 s for the lock, with room for a loaded machine.
        self.assertLess(time.monotonic() - started, 40)
        self.heard(peer)

    def test_a_hand_over_still_being_read_at_exit(self):
        first = self.launch(name="first")
        # Its message loop runs (and ends on SIGTERM) once the window is shown.
        shown = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^Vellumtide$"], capture_output=True, timeout=PATIENCE)
        self.assertEqual(shown.returncode, 0, "the main window never appeared")
        client = self.connect()
        client.sendall(LINK.encode())
        first.terminate()
        # The instance stops listening on its way out; the hand-over it had taken is still
        # being read on the service's thread, and ends now.
        self.assertTrue(wait_until(lambda: not os.path.exists(self.socket), PATIENCE, 0.001),
                        self.output(first))
        try:
            client.sendall(b"\0")
            client.shutdown(socket.SHUT_WR)
            client.recv(16)
        except OSError:
            pass
        client.close()
        self.assertEqual(first.wait(timeout=PATIENCE), 0, self.output(first))
        self.assertNotIn("AddressSanitizer", self.output(first))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
