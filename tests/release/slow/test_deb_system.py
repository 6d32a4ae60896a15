#!/usr/bin/env python3
"""The Debian package on a clean Debian 12 system made for the test.

Packs this build's program with scripts/package.sh --deb twice (the same bytes), holds the
package to lintian, makes a
clean Debian 12 root with mmdebstrap from the package archive this machine uses, and inside it,
as a user of its own: installs the package with apt-get install ./…deb (so its dependencies come
from the archive), starts the program on the test's virtual screen and sees its window, opens a
vellumtide: link through gio open, then removes and purges the package. Nothing of the program
may be left outside the user's data, and the user's data stays as it was.

The root has what a desktop has beside the package: GIO's tool and desktop-file-utils, whose
trigger indexes the link scheme's handler. apt's downloads are kept in BUILD_DIR/test-cache/apt
for the next run. Run it under tests/e2e/with-display.sh, as root.

usage: test_deb_system.py SOURCE_DIR BUILD_DIR
"""

import glob
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE, BUILD = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
USER, UID = "ada", 4242
LINK = "vellumtide://open/today"
# A wait that only a real hang reaches: the sanitizer build starting in a fresh root (font
# caches, the first web process) on a loaded 2-core machine.
PATIENCE = 120


def run(command, timeout, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{command} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


def wait_until(check, what, timeout=PATIENCE):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.2)


def visible_windows():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vellumtide$"],
                          capture_output=True, text=True).stdout.split()


def host_sources():
    """This machine's package archive: its apt source files, as mmdebstrap takes them."""
    files = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list") +
                                               glob.glob("/etc/apt/sources.list.d/*.sources"))
    return [f for f in files if os.path.isfile(f) and os.path.getsize(f) > 0]


def tree(top, skip=()):
    """Every path under `top` (relative), but those under `skip`."""
    found = set()
    for folder, dirs, files in os.walk(top):
        rel = os.path.relpath(folder, top)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel, d)) not in skip]
        found.update(os.path.normpath(os.path.join(rel, name)) for name in dirs + files)
    return found


class Root:
    """A shell inside the root, in mount and PID namespaces of its own: commands go in one at a
    time and each answers its exit status; whatever it started ends with it."""

    def __init__(self, root, cache, log):
        self.log = log
        self.shell = subprocess.Popen(
            ["unshare", "--mount", "--pid", "--fork", "--kill-child",
             os.path.join(HERE, "enter_root.sh"), root, cache, "/bin/bash", "--norc"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1,
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8",
                 "DEBIAN_FRONTEND": "noninteractive", "DISPLAY": os.environ["DISPLAY"]})

    def run(self, command, timeout=PATIENCE, expect=0):
        """Runs `command` in the root's shell (its output goes to the log) and answers its
        status; the deadline ends the shell."""
        self.shell.stdin.write(f"( {command} ) >>/var/log/test.log 2>&1; echo \"__status $?\"\n")
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.shell.stdout], [], [], max(left, 0))
            if not ready:
                self.close()
                raise AssertionError(f"gave up waiting for: {command}")
            line = self.shell.stdout.readline()
            if not line:
                raise AssertionError(f"the root's shell ended during: {command}")
            if line.startswith("__status "):
                status = int(line.split()[1])
                break
        if expect is not None and status != expect:
            raise AssertionError(f"{command} exited {status} (see the root's /var/log/test.log)")
        return status

    def as_user(self, command):
        """`command` as the test's user, with a desktop session's variables."""
        return (f"setpriv --reuid={UID} --regid={UID} --clear-groups env -i HOME=/home/{USER} "
                f"USER={USER} PATH=/usr/bin:/bin DISPLAY=$DISPLAY XDG_RUNTIME_DIR=/run/user/{UID} "
                f"ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 "
                f"{command}")

    def close(self):
        if self.shell.poll() is None:
            self.shell.stdin.close()
            try:
                self.shell.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.shell.kill()
                self.shell.wait()


class DebianSystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vt-deb-system-")
        cls.cache = os.path.join(BUILD, "test-cache", "apt")
        os.makedirs(cls.cache, exist_ok=True)
        cls.timings = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)
        print("timings: " + ", ".join(f"{k} {v:.0f} s" for k, v in cls.timings.items()),
              file=sys.stderr)

    def timed(self, what, action):
        started = time.monotonic()
        try:
            return action()
        finally:
            self.timings[what] = self.timings.get(what, 0) + time.monotonic() - started

    def test_install_run_link_remove_purge(self):
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        debs = [self.timed("package", lambda: run(
            [os.path.join(SOURCE, "scripts", "package.sh"), "--deb", "--build-dir", BUILD,
             "--out", os.path.join(self.scratch, out)], 600, env=env).splitlines()[-1])
            for out in ("one", "two")]
        # Two runs give the same bytes.
        with open(debs[0], "rb") as a, open(debs[1], "rb") as b:
            self.assertEqual(a.read(), b.read())
        deb = debs[0]
        # The package's files and links (its folders may be shared with other packages).
        listing = subprocess.run(f"dpkg-deb --fsys-tarfile '{deb}' | tar -t", shell=True,
                                 capture_output=True, text=True, check=True, timeout=300)
        self.package_files = {n.removeprefix("./") for n in listing.stdout.split()
                              if not n.endswith("/")}
        self.assertIn("usr/bin/vellumtide", self.package_files)

        # Debian's own checks: no error and no warning (overrides, if any, are in the package).
        self.timed("lintian", lambda: run(
            ["lintian", "--fail-on", "error,warning", deb], 600))

        root = os.path.join(self.scratch, "root")
        mirrors = host_sources()
        self.assertTrue(mirrors, "this machine has no apt sources")
        self.timed("mmdebstrap", lambda: run(
            ["mmdebstrap", "--variant=apt", "--mode=root",
             "--include=mount,libglib2.0-bin,desktop-file-utils",
             "--skip=download/empty", "--skip=essential/unlink", "--skip=cleanup/apt/lists",
             "--setup-hook=mkdir -p \"$1\"/var/cache/apt/archives/",
             f"--setup-hook=sync-in {self.cache} /var/cache/apt/archives/",
             f"--customize-hook=sync-out /var/cache/apt/archives {self.cache}",
             "bookworm", root, *mirrors], 900))
        # What the root holds before the package, but what the running system makes anew.
        volatile = {"proc", "sys", "dev", "tmp", "run", "var/cache/apt/archives"}
        before = tree(root, volatile)
        shutil.copy(deb, os.path.join(root, "var", "tmp"))
        name = os.path.basename(deb)

        log = open(os.path.join(self.scratch, "root-shell.log"), "w")
        self.addCleanup(log.close)
        shell = Root(root, self.cache, log)
        self.addCleanup(shell.close)
        try:
            self.inside(shell, name)
        except BaseException:
            with open(os.path.join(root, "var", "log", "test.log"), errors="replace") as f:
                sys.stderr.write("--- the root's /var/log/test.log (end)\n" + f.read()[-20000:])
            raise
        shell.close()

        # Nothing of the program is left outside the user's data (and the logs): no path of its
        # name, none that the package brought, and no index, cache or record that names it.
        after = tree(root, volatile)
        home = os.path.join("home", USER)
        outside = {p for p in after if not p.startswith((home + os.sep, "var/log/"))}
        self.assertEqual(sorted(p for p in outside if "vellumtide" in p.lower()), [])
        self.assertEqual(sorted(self.package_files & outside), [])
        naming = subprocess.run(
            ["grep", "-rl", "--binary-files=text", "-i", "vellumtide", "etc", "usr/share/applications",
             "usr/share/icons", "usr/share/metainfo", "usr/share/mime", "var/lib/dpkg/info",
             "var/lib/dpkg/status", "var/lib/dpkg/triggers"],
            cwd=root, capture_output=True, text=True).stdout.split()
        self.assertEqual(naming, [])
        self.assertEqual(self.data_before, self.data_after)
        self.assertIn("/models/m.gguf", self.data_after)
        self.assertEqual(sorted(before - after), [])

    def inside(self, shell, name):
        # A user of its own, signed in: a home and a runtime folder.
        shell.run(f"useradd --create-home --uid {UID} --user-group {USER}")
        shell.run(f"install -d -m 0700 -o {UID} -g {UID} /run/user/{UID}")

        self.timed("apt-get install", lambda: shell.run(
            f"cd /var/tmp && apt-get install -y --no-install-recommends ./{name}", timeout=900))
        shell.run(f"rm /var/tmp/{name}")
        shell.run("test \"$(readlink -f /usr/bin/vellumtide)\" = /usr/lib/vellumtide/vellumtide")
        shell.run("vellumtide --version | grep -qx 1.6.0")

        # Started from the package, it shows its window and writes no desktop entry or icon of
        # its own into the user's folders; ended by the session, it exits 0.
        self.timed("first window", lambda: self.start_and_see(shell, ""))
        shell.run("kill -TERM $(pidof vellumtide) && while pidof vellumtide; do sleep 0.2; done",
                  timeout=PATIENCE)
        shell.run(f"! test -e /home/{USER}/.local/share/applications")
        shell.run(f"! test -e /home/{USER}/.local/share/icons")

        # Running in the background, the link opened through GIO reaches it: the system's entry
        # is the scheme's handler, the second launch hands the link over and ends, and the
        # running one shows its window.
        instance = f"/run/user/{UID}/app.tembrix.vellumtide"
        shell.run(f"rm -rf {instance}")
        shell.run(shell.as_user("setsid vellumtide --background >/dev/null 2>&1 &"))
        shell.run(f"until test -S {instance}/instance.sock; do sleep 0.2; done", timeout=PATIENCE)
        self.assertEqual(visible_windows(), [])
        shell.run(shell.as_user(f"gio open {LINK}"), timeout=PATIENCE)
        wait_until(visible_windows, "the window shown for the link")
        shell.run("test $(pidof vellumtide | wc -w) = 1")

        # The user's data as it stands, with something of their own in the program's folder.
        shell.run(f"mkdir -p /home/{USER}/.local/share/app.tembrix.vellumtide/models && "
                  f"echo mine > /home/{USER}/.local/share/app.tembrix.vellumtide/models/m.gguf && "
                  f"chown -R {UID}:{UID} /home/{USER}/.local")
        shell.run("kill -TERM $(pidof vellumtide) && while pidof vellumtide; do sleep 0.2; done",
                  timeout=PATIENCE)
        self.data_before = self.user_data(shell)

        self.timed("remove and purge", lambda: (
            shell.run("apt-get remove -y vellumtide", timeout=300),
            # Removed, apt no longer knows the package (it is in no archive): dpkg purges.
            shell.run("dpkg --purge vellumtide", timeout=300)))
        shell.run("! dpkg-query -W vellumtide")
        self.data_after = self.user_data(shell)

    def start_and_see(self, shell, args):
        shell.run(shell.as_user(f"setsid vellumtide {args} >/dev/null 2>&1 &"))
        wait_until(visible_windows, "the program's window")

    def user_data(self, shell):
        shell.run(f"cd /home/{USER} && find . -type f -print0 | sort -z | xargs -0 sha256sum "
                  f"> /var/tmp/user-data.txt")
        with open(os.path.join(self.scratch, "root", "var", "tmp", "user-data.txt")) as f:
            return f.read()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
