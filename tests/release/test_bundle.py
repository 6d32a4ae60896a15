#!/usr/bin/env python3
"""The Linux bundle and its per-user installation.

Packs the built program with scripts/package.sh, checks the tarball's entries byte for byte
reproducible, unpacks it, installs it into a scratch home (a data folder whose name needs quoting
in a desktop entry), installs a second version over it and uninstalls.

usage: test_bundle.py SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import unittest

SOURCE, BUILD = sys.argv[1], sys.argv[2]
ID = "app.tembrix.vellumtide"
DEADLINE = 300  # seconds; packing only copies and compresses


def run(command, env=None, cwd=None, expect=0):
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True,
                          timeout=DEADLINE)
    if expect is not None and done.returncode != expect:
        raise AssertionError(f"{command} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def package(out, version, *extra):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    done = run([os.path.join(SOURCE, "scripts/package.sh"), "--build-dir", BUILD,
                "--version", version, "--out", out, *extra], env=env)
    return done.stdout.splitlines()[-1]


def bundle_entries(version, harness=False):
    top = f"vellumtide-{version}"
    names = ["", "/README", f"/{ID}.desktop", f"/{ID}.svg", "/install", "/vellumtide"]
    names += ["/vellumtide-harness"] if harness else []
    names += ["/webext", "/webext/libvellumtide-bridge.so"]
    return [top + name for name in names]


def exec_quoted(path):
    """A path as the Exec key of a desktop entry holds it: quoted, then escaped as a string."""
    inner = "".join("\\" + c if c in '"`$\\' else c for c in path)
    return ('"' + inner + '"').replace("\\", "\\\\").replace("%", "%%")


class BundleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vt-bundle-")
        cls.home = os.path.join(cls.scratch, "home")
        # Characters a desktop entry must escape, and a space.
        cls.data = os.path.join(cls.home, "data $HOME `x` \"q\"")
        os.makedirs(cls.data)
        cls.app = os.path.join(cls.data, ID, "app")
        cls.launcher = os.path.join(cls.home, ".local", "bin", "vellumtide")
        cls.entry = os.path.join(cls.data, "applications", f"{ID}.desktop")
        cls.icon = os.path.join(cls.data, "icons", "hicolor", "scalable", "apps", f"{ID}.svg")
        cls.env = {"PATH": "/usr/bin:/bin", "HOME": cls.home, "XDG_DATA_HOME": cls.data}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def unpack(self, tarball, where):
        os.makedirs(where)
        run(["tar", "-xzf", tarball, "-C", where])

    def install(self, bundle_dir, *args, expect=0, env=None):
        # As root the install step installs only for a named user.
        user = ["--user", "root"] if os.geteuid() == 0 else []
        return run(["./install", *user, *args], env=env or self.env, cwd=bundle_dir,
                   expect=expect)

    @classmethod
    def bundle_160(cls):
        """The 1.6.0 bundle, packed and unpacked once for the tests that only install it."""
        if not hasattr(cls, "_bundle_160"):
            out = os.path.join(cls.scratch, "out-shared")
            where = os.path.join(cls.scratch, "unpacked-shared")
            os.makedirs(where)
            run(["tar", "-xzf", package(out, "1.6.0"), "-C", where])
            cls._bundle_160 = os.path.join(where, "vellumtide-1.6.0")
        return cls._bundle_160

    def test_bundle_and_installation(self):
        out = os.path.join(self.scratch, "out")
        tarball = package(out, "1.6.0")
        self.assertEqual(tarball, os.path.join(out, "vellumtide-1.6.0-linux-x86_64.tar.gz"))

        # One top folder with exactly these entries, sorted, owned by 0:0, times the last commit's.
        commit_time = int(run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]).stdout)
        with tarfile.open(tarball) as tar:
            members = tar.getmembers()
        self.assertEqual([m.name for m in members], bundle_entries("1.6.0"))
        executables = {"install", "vellumtide", "libvellumtide-bridge.so"}
        for m in members:
            with self.subTest(entry=m.name):
                self.assertEqual((m.uid, m.gid, m.mtime), (0, 0, commit_time))
                base = os.path.basename(m.name)
                want = 0o755 if m.isdir() or base in executables else 0o644
                self.assertEqual(stat.S_IMODE(m.mode), want)
                self.assertTrue(m.isdir() or m.isfile())

        # The same inputs give the same bytes.
        again = package(os.path.join(self.scratch, "again"), "1.6.0")
        with open(tarball, "rb") as a, open(again, "rb") as b:
            self.assertEqual(a.read(), b.read())

        unpacked = os.path.join(self.scratch, "unpacked-1.6.0")
        self.unpack(tarball, unpacked)
        bundle = os.path.join(unpacked, "vellumtide-1.6.0")
        with open(os.path.join(bundle, f"{ID}.svg"), "rb") as f, \
                open(os.path.join(SOURCE, "data/icons/vellumtide.svg"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        with open(os.path.join(bundle, "vellumtide"), "rb") as f, \
                open(os.path.join(BUILD, "vellumtide"), "rb") as g:
            self.assertEqual(f.read(), g.read())

        # Something of the user's where the launcher goes: refused, nothing installed.
        os.makedirs(os.path.dirname(self.launcher))
        with open(self.launcher, "w") as f:
            f.write("mine\n")
        refused = self.install(bundle, expect=1)
        self.assertEqual(refused.stderr,
                         f"install: {self.launcher} exists and is not a link: move it away first\n")
        self.assertFalse(os.path.exists(os.path.join(self.data, ID)))
        os.remove(self.launcher)

        # The first installation, then the same version again over it.
        for _ in range(2):
            done = self.install(bundle)
            self.assertIn(f"Installed Vellumtide 1.6.0 in {self.app}/1.6.0\n", done.stdout)
            self.assertIn(self.launcher, done.stdout)
            self.assert_installed("1.6.0", ["1.6.0"])

        # The desktop entry's Exec reads back, through GLib, as the launcher's target.
        with open(self.entry) as f:
            lines = f.read().splitlines()
        program = os.path.join(self.app, "current", "vellumtide")
        self.assertIn("Exec=" + exec_quoted(program) + " %u", lines)
        self.assertIn(f"Icon={ID}", lines)
        self.assertIn("MimeType=x-scheme-handler/vellumtide;", lines)
        # GLib (Debian's python has its bindings) takes the entry only when the program it names
        # exists, and reads the same arguments back from its Exec line.
        parsed = run(["/usr/bin/python3", "-c",
                      "import sys, gi; gi.require_version('Gio', '2.0');"
                      "from gi.repository import Gio, GLib;"
                      "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1]);"
                      "print(GLib.shell_parse_argv(info.get_commandline())[1])",
                      self.entry])
        self.assertEqual(parsed.stdout, repr([program, "%u"]) + "\n")
        with open(self.icon, "rb") as f, \
                open(os.path.join(SOURCE, "data/icons/vellumtide.svg"), "rb") as g:
            self.assertEqual(f.read(), g.read())

        # A second version, with the harness: current switches, the first stays beside it.
        tarball = package(out, "1.7.0", "--with-harness")
        with tarfile.open(tarball) as tar:
            self.assertEqual(tar.getnames(), bundle_entries("1.7.0", harness=True))
        self.unpack(tarball, os.path.join(self.scratch, "unpacked-1.7.0"))
        bundle = os.path.join(self.scratch, "unpacked-1.7.0", "vellumtide-1.7.0")
        self.install(bundle)
        self.assert_installed("1.7.0", ["1.6.0", "1.7.0"], harness=True)
        self.assertTrue(os.access(os.path.join(self.app, "1.7.0", "vellumtide-harness"), os.X_OK))

        # The user's own data stays; everything installed goes.
        user_data = os.path.join(self.data, ID, "engine", "installed.txt")
        os.makedirs(os.path.dirname(user_data))
        with open(user_data, "w") as f:
            f.write("b1234\n")
        done = self.install(bundle, "--uninstall")
        self.assertIn("Removed Vellumtide", done.stdout)
        for path in (self.app, self.launcher, self.entry, self.icon):
            self.assertFalse(os.path.lexists(path), path)
        self.assertEqual(os.listdir(os.path.join(self.data, ID)), ["engine"])
        self.assertTrue(os.path.isfile(user_data))

        self.assertEqual(self.install(bundle, "--frobnicate", expect=1).stderr,
                         "install: unknown option: --frobnicate (use --uninstall to remove "
                         "Vellumtide)\n")

    def assert_installed(self, current, versions, harness=False):
        # Only the version folders, the link and the lock: no half copy or old copy left.
        self.assertEqual(sorted(os.listdir(self.app)),
                         sorted(versions + ["current", ".install.lock"]))
        self.assertEqual(os.readlink(os.path.join(self.app, "current")), current)
        top = f"vellumtide-{current}/"
        self.assertEqual(sorted(os.listdir(os.path.join(self.app, current))),
                         sorted(e[len(top):] for e in bundle_entries(current, harness)
                                if e.startswith(top) and "/" not in e[len(top):]))
        self.assertEqual(os.readlink(self.launcher), os.path.join(self.app, "current", "vellumtide"))
        target = os.path.realpath(self.launcher)
        self.assertEqual(target, os.path.realpath(os.path.join(self.app, current, "vellumtide")))
        self.assertTrue(os.path.isfile(target) and os.access(target, os.X_OK))
        self.assertTrue(os.path.isfile(os.path.join(self.app, current, "webext",
                                                    "libvellumtide-bridge.so")))


    @unittest.skipUnless(os.geteuid() == 0, "only root can be refused as root")
    def test_as_root_only_for_a_named_user_and_as_that_user(self):
        bundle = self.bundle_160()
        refused = run(["./install"], env=self.env, cwd=bundle, expect=1)
        self.assertEqual(refused.stderr, "install: run this as the user who will use Vellumtide, "
                                         "not as root (as root: ./install --user NAME)\n")
        self.assertEqual(run(["./install", "--user", "vt-nobody-such", "--uninstall"],
                             env=self.env, cwd=bundle, expect=1).stderr,
                         "install: there is no user called vt-nobody-such\n")

        # A second local user made for the test: everything lands in their home, theirs.
        user = f"vt-bundle-{os.getpid()}"
        home = os.path.join(self.scratch, "second-user")
        run(["useradd", "--home-dir", home, "--create-home", "--shell", "/bin/sh", user])
        self.addCleanup(run, ["userdel", "--remove", user], expect=None)
        for folder in (self.scratch, os.path.dirname(bundle)):
            os.chmod(folder, 0o755)
        done = run(["./install", "--user", user], env={"PATH": "/usr/bin:/bin"}, cwd=bundle)
        app = os.path.join(home, ".local", "share", ID, "app")
        self.assertIn(f"Installed Vellumtide 1.6.0 in {app}/1.6.0\n", done.stdout)
        uid = int(run(["id", "-u", user]).stdout)
        for folder, dirs, files in os.walk(home):
            for name in dirs + files:
                with self.subTest(path=os.path.join(folder, name)):
                    self.assertEqual(os.lstat(os.path.join(folder, name)).st_uid, uid)
        self.assertEqual(os.readlink(os.path.join(app, "current")), "1.6.0")

    def test_a_reinstall_cut_short_at_any_step_leaves_current_whole(self):
        """The same version installed again, killed before each program the step runs: "current"
        always names a whole copy, and the next full run leaves nothing behind."""
        bundle = self.bundle_160()
        home = os.path.join(self.scratch, "cut-short")
        data = os.path.join(home, "data")
        app = os.path.join(data, ID, "app")
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_DATA_HOME": data}
        self.install(bundle, env=env)
        # Every program the step runs goes through a wrapper that counts it and, at the chosen
        # count, kills the step's whole process group first.
        wrappers = os.path.join(self.scratch, "wrappers")
        os.makedirs(wrappers)
        count = os.path.join(self.scratch, "count")
        for name in ("basename", "chmod", "cp", "cut", "dirname", "flock", "getent", "id", "ln",
                     "mkdir", "mktemp", "mv", "readlink", "rm", "sed", "awk", "sync"):
            real = shutil.which(name, path="/usr/bin:/bin")
            with open(os.path.join(wrappers, name), "w") as f:
                f.write("#!/bin/sh\n"
                        'read -r n < "$VT_COUNT"; n=$((n + 1)); echo "$n" > "$VT_COUNT"\n'
                        'if [ "$n" = "$VT_KILL_AT" ]; then\n'
                        '    read -r stat < /proc/$$/stat; set -- ${stat##*") "}; kill -KILL -"$3"\n'
                        "fi\n"
                        f'exec {real} "$@"\n')
            os.chmod(os.path.join(wrappers, name), 0o755)
        cut = dict(env, PATH=f"{wrappers}:/usr/bin:/bin", VT_COUNT=count)
        kills = 0
        while True:
            with open(count, "w") as f:
                f.write("0\n")
            cut["VT_KILL_AT"] = str(kills + 1)
            user = ["--user", "root"] if os.geteuid() == 0 else []
            step = subprocess.run(["./install", *user], env=cut, cwd=bundle, capture_output=True,
                                  timeout=DEADLINE, start_new_session=True)
            if step.returncode == 0:
                break
            kills += 1
            self.assertLess(kills, 200)
            with self.subTest(killed_before_program=kills):
                self.assertEqual(step.returncode, -9, step.stderr)
                program = os.path.realpath(os.path.join(app, "current", "vellumtide"))
                self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK), program)
                self.assertTrue(os.path.isfile(os.path.join(app, "current", "webext",
                                                            "libvellumtide-bridge.so")))
        self.assertGreaterEqual(kills, 20)
        self.assertEqual(sorted(os.listdir(app)), [".install.lock", "1.6.0", "current"])
        self.assertEqual(os.readlink(os.path.join(app, "current")), "1.6.0")
        self.assertEqual([n for n in os.listdir(os.path.join(home, ".local", "bin"))],
                         ["vellumtide"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
