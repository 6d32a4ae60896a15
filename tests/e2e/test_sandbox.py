"""The real program's web processes run in WebKit's sandbox: namespaces of their own, the
extension's folder bound in, nothing of the user's home. Where the system cannot sandbox them,
the program still starts and says why once."""

import os
import shutil
import subprocess
import sys
import select
import signal
import tempfile
import unittest

PROGRAM = None
REPORT_DIR = None
NORMAL_USER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "normal-user.sh")
# A deadline that only a real hang reaches, even with the sanitizer build on a loaded machine.
PATIENCE = 60
NAMESPACES = ("user", "pid", "mnt")
NO_BWRAP = "Web pages run without their sandbox: bubblewrap (bwrap) is not installed.\n"
REFUSED = ("Web pages run without their sandbox: "
           "bubblewrap cannot make its namespaces on this system.\n")
SANDBOX_WORDS = "Web pages run without their sandbox"


def wait_for_exit(pid, timeout=PATIENCE):
    """Waits for any process (not only a child) to end: its pidfd becomes readable then."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        return bool(select.select([fd], [], [], timeout)[0])
    finally:
        os.close(fd)


def window_shown(name):
    """xdotool waits for the window itself (--sync); the subprocess deadline bounds the wait."""
    try:
        return subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name],
                              capture_output=True, timeout=PATIENCE).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def children():
    """Every process's parent, by pid."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The command name in parentheses may itself hold spaces and parentheses.
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            pass  # gone while we looked
    return parents


def descendants(pid):
    parents = children()
    found, frontier = [], [pid]
    while frontier:
        parent = frontier.pop()
        for child, of in parents.items():
            if of == parent:
                found.append(child)
                frontier.append(child)
    return found


def program_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode())
    except OSError:
        return ""


def maps(pid):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return f.read()
    except OSError:
        return ""


def namespaces(pid):
    return {ns: os.readlink(f"/proc/{pid}/ns/{ns}") for ns in NAMESPACES}


class Sandbox(unittest.TestCase):
    def setUp(self):
        # The home sits beside the build's own folders (not under /tmp, which the sandbox
        # replaces anyway), so only the sandbox's rules keep it out of sight.
        self.home = tempfile.mkdtemp(prefix="vt-sandbox-", dir=os.path.dirname(REPORT_DIR))
        self.env = dict(os.environ, HOME=self.home)
        for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.secret = os.path.join(self.home, "Documents", "secret.txt")
        os.makedirs(os.path.dirname(self.secret))
        with open(self.secret, "w") as f:
            f.write("only for the user\n")
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def launch(self, as_user, path, bwrap=None):
        """The program started directly or as a normal user, with `path` as its PATH and, given
        `bwrap`, that file in place of /usr/bin/bwrap (what WebKit runs, whatever PATH says)."""
        self.log = os.path.join(self.home, "program.log")
        command = ["/usr/bin/env", f"PATH={path}", PROGRAM]
        if bwrap:
            command = ["bwrap", "--unshare-user", "--uid", "1000", "--gid", "1000",
                       "--die-with-parent", "--dev-bind", "/", "/",
                       "--ro-bind", bwrap, "/usr/bin/bwrap", "--", *command]
        elif as_user:
            command = [NORMAL_USER, *command]
        with open(self.log, "wb") as log:
            p = subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=log)
        self.processes.append(p)
        return p

    def web_process(self, launcher):
        """The program (the launcher itself, or its child as a normal user) and its first web
        process. Once the window is shown, its page has loaded in a web process that exists."""
        tree = [launcher.pid, *descendants(launcher.pid)]
        program = [p for p in tree if program_name(p) == os.path.basename(PROGRAM)]
        web = [p for p in tree if program_name(p) == "WebKitWebProcess"]
        self.assertTrue(program and web, "no web process started")
        return program[0], web[0]

    def stderr(self):
        with open(self.log) as f:
            return f.read()

    def test_web_processes_run_in_a_sandbox_or_the_program_says_why_not(self):
        extension = os.path.join(os.path.dirname(os.path.realpath(PROGRAM)), "webext",
                                 "libvellumtide-bridge.so")
        self.assertTrue(os.path.exists(extension))
        no_tools = os.path.join(self.home, "empty-path")
        os.makedirs(no_tools)
        # A bubblewrap that cannot make namespaces, as where a security module forbids them.
        refusing = os.path.join(self.home, "refusing-bwrap")
        os.makedirs(refusing)
        with open(os.path.join(refusing, "bwrap"), "w") as f:
            f.write("#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\n"
                    "exit 1\n")
        os.chmod(os.path.join(refusing, "bwrap"), 0o755)
        # As root, bubblewrap needs no user namespace to make the others, and makes none.
        root = os.geteuid() == 0
        # (case, started as a normal user, PATH, what stands at /usr/bin/bwrap, namespaces of
        # its own, what standard error says about the sandbox). WebKit runs /usr/bin/bwrap and
        # nothing else: PATH changes nothing either way.
        cases = [
            ("a normal user", True, os.environ["PATH"], None, NAMESPACES, None),
            ("as started", False, os.environ["PATH"], None,
             tuple(ns for ns in NAMESPACES if ns != "user" or not root), None),
            ("no bubblewrap on PATH", True, no_tools, None, NAMESPACES, None),
            ("another bubblewrap on PATH refuses", True, refusing + ":" + os.environ["PATH"],
             None, NAMESPACES, None),
            ("no bubblewrap", True, os.environ["PATH"], "/dev/null", (), NO_BWRAP),
            ("bubblewrap refuses", True, os.environ["PATH"], os.path.join(refusing, "bwrap"), (),
             REFUSED),
        ]
        for name, as_user, path, bwrap, own, said in cases:
            with self.subTest(name):
                launcher = self.launch(as_user, path, bwrap)
                self.program = None
                try:
                    self.check_web_process(launcher, extension, own, said)
                finally:
                    if self.program:
                        os.kill(self.program, signal.SIGKILL)
                    launcher.kill()
                    launcher.wait()
                # The next case must not find this one's window: the program has ended (its X
                # connection with it) before the display is asked.
                if self.program:
                    self.assertTrue(wait_for_exit(self.program), "the program did not end")
                self.assertNotEqual(
                    subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                    "^Vellumtide$"], capture_output=True).returncode, 0,
                    "the program's window outlived it")

    def check_web_process(self, launcher, extension, own, said):
        self.assertTrue(window_shown("^Vellumtide$"), "the main window never appeared")
        program, web = self.web_process(launcher)
        self.program = program
        ours, theirs = namespaces(program), namespaces(web)
        mine = namespaces(os.getpid())
        for ns in NAMESPACES:
            if ns in own:
                self.assertNotEqual(theirs[ns], ours[ns], ns)
                self.assertNotEqual(theirs[ns], mine[ns], ns)
            else:
                self.assertEqual(theirs[ns], ours[ns], ns)
        root = f"/proc/{web}/root"
        self.assertTrue(os.path.exists(self.secret))
        self.assertTrue(os.path.exists(root + extension))
        # Loaded when the web process started, before the page that showed the window.
        self.assertIn(extension, maps(web), "the web process never loaded the extension")
        self.assertTrue(os.path.isdir(root + "/usr/share"))
        log = self.stderr()
        if said is None:
            # What pages need is there; the user's files are not.
            self.assertFalse(os.path.exists(root + self.secret))
            self.assertFalse(os.path.exists(root + os.path.dirname(self.secret)))
            self.assertNotIn(SANDBOX_WORDS, log)
        else:
            self.assertTrue(os.path.exists(root + self.secret))
            self.assertEqual(log.count(SANDBOX_WORDS), 1, log)
            self.assertIn(said, log)

if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    REPORT_DIR = sys.argv.pop(1)
    os.makedirs(REPORT_DIR, exist_ok=True)
    unittest.main(verbosity=2)
