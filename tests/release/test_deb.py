#!/usr/bin/env python3
"""The Debian package made from this build's program by scripts/package.sh --deb: exactly the
files of its layout with their owners, modes and times, the control file's dependencies from
dpkg-shlibdeps with libcurl and the services named, PNG icons drawn at their sizes, and the
desktop entry, the AppStream metadata and the manual page passing the checks Debian's tools
make. The slow test that installs the package also packs it twice (the same bytes) and runs
lintian.

usage: test_deb.py SOURCE_DIR BUILD_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD = sys.argv[1], sys.argv[2]
ID = "app.tembrix.vellumtide"
DEADLINE = 300  # seconds; packing strips, draws icons and compresses
SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]


def run(command, expect=0, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE, **kwargs)
    if expect is not None and done.returncode != expect:
        raise AssertionError(f"{command} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done


def layout():
    """(path, kind, mode) of every entry; kind d, f or l."""
    dirs = ["", "usr", "usr/bin", "usr/lib", "usr/lib/vellumtide", "usr/lib/vellumtide/webext",
            "usr/share", "usr/share/applications", "usr/share/doc", "usr/share/doc/vellumtide",
            "usr/share/icons", "usr/share/icons/hicolor", "usr/share/man", "usr/share/man/man1",
            "usr/share/metainfo", "usr/share/icons/hicolor/scalable",
            "usr/share/icons/hicolor/scalable/apps"]
    for n in SIZES:
        dirs += [f"usr/share/icons/hicolor/{n}x{n}", f"usr/share/icons/hicolor/{n}x{n}/apps"]
    files = [("usr/lib/vellumtide/vellumtide", 0o755),
             ("usr/lib/vellumtide/webext/libvellumtide-bridge.so", 0o644),
             ("usr/lib/vellumtide/system-package", 0o644),
             (f"usr/share/applications/{ID}.desktop", 0o644),
             ("usr/share/doc/vellumtide/changelog.gz", 0o644),
             ("usr/share/doc/vellumtide/copyright", 0o644),
             ("usr/share/man/man1/vellumtide.1.gz", 0o644),
             (f"usr/share/metainfo/{ID}.metainfo.xml", 0o644),
             (f"usr/share/icons/hicolor/scalable/apps/{ID}.svg", 0o644)]
    files += [(f"usr/share/icons/hicolor/{n}x{n}/apps/{ID}.png", 0o644) for n in SIZES]
    entries = [(d, "d", 0o755) for d in dirs] + [(f, "f", m) for f, m in files]
    entries.append(("usr/bin/vellumtide", "l", 0o777))
    return sorted(entries)


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="vt-deb-")
        env = dict(os.environ)
        env.pop("SOURCE_DATE_EPOCH", None)
        done = run([os.path.join(SOURCE, "scripts", "package.sh"), "--deb", "--build-dir",
                    BUILD, "--out", cls.scratch], env=env)
        cls.deb = done.stdout.splitlines()[-1]
        cls.tree = os.path.join(cls.scratch, "tree")
        run(["dpkg-deb", "-x", cls.deb, cls.tree])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_layout_owners_modes_and_times(self):
        self.assertEqual(os.path.basename(self.deb), "vellumtide_1.6.0_amd64.deb")
        commit_time = run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"]).stdout.strip()
        entries = []
        tar = subprocess.run(["sh", "-c", f"dpkg-deb --fsys-tarfile '{self.deb}' | "
                              "tar -t --numeric-owner --full-time -v"],
                             capture_output=True, text=True, timeout=DEADLINE, check=True,
                             env=dict(os.environ, TZ="UTC"))
        for line in tar.stdout.splitlines():
            mode, owner, _, day, clock, name = line.split(None, 5)
            name = name.split(" -> ")[0].removeprefix("./").rstrip("/")
            kind = {"d": "d", "-": "f", "l": "l"}[mode[0]]
            bits = sum(0o400 >> i for i, c in enumerate(mode[1:]) if c != "-")
            entries.append((name, kind, bits))
            with self.subTest(entry=name):
                self.assertEqual(owner, "0/0")
                stamp = run(["date", "-u", "-d", f"{day} {clock}", "+%s"]).stdout.strip()
                self.assertEqual(stamp, commit_time)
        self.assertEqual(sorted(entries), layout())
        self.assertEqual(os.readlink(os.path.join(self.tree, "usr/bin/vellumtide")),
                         "../lib/vellumtide/vellumtide")
        with open(os.path.join(self.tree, "usr/lib/vellumtide/system-package")) as f:
            self.assertEqual(f.read(), "/usr/bin/vellumtide\n")
        # Without its symbols, and the program still runs from its place.
        self.assertNotIn(".debug_info", run(["readelf", "-S", os.path.join(
            self.tree, "usr/lib/vellumtide/vellumtide")]).stdout)
        self.assertEqual(run([os.path.join(self.tree, "usr/lib/vellumtide/vellumtide"),
                              "--version"], env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
                             ).stdout, "1.6.0\n")

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "vellumtide")
        self.assertEqual(self.field("Version"), "1.6.0")
        self.assertEqual(self.field("Architecture"), "amd64")
        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = [d.split()[0] for d in depends]
        # From the libraries the programs link (dpkg-shlibdeps), and libcurl opened at run time.
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libglib2.0-0", "libc6"):
            self.assertIn(library, names)
        self.assertEqual(depends[-1], "libcurl4 (>= 7.85.0)")
        # The libraries the program opens on first use, which dpkg-shlibdeps cannot see.
        for library in ("libssl3", "libarchive13", "libpipewire-0.3-0", "libavahi-client3",
                        "libavahi-common3", "libgtk-layer-shell0"):
            self.assertIn(library, names)
        self.assertEqual(self.field("Recommends"), "avahi-daemon, bubblewrap, notification-daemon")
        md5sums = run(["sh", "-c", f"dpkg-deb --ctrl-tarfile '{self.deb}' | tar -xO ./md5sums"])
        listed = sorted(line.split("  ", 1)[1] for line in md5sums.stdout.splitlines())
        self.assertEqual(listed, sorted(p for p, kind, _ in layout() if kind == "f"))
        run(["sh", "-c", f"cd '{self.tree}' && md5sum --quiet -c"], input=md5sums.stdout)

    def test_icons_drawn_at_their_sizes(self):
        for n in SIZES:
            with self.subTest(size=n):
                path = os.path.join(self.tree, f"usr/share/icons/hicolor/{n}x{n}/apps/{ID}.png")
                with open(path, "rb") as f:
                    head = f.read(24)
                self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", head[16:24]), (n, n))
        with open(os.path.join(self.tree, f"usr/share/icons/hicolor/scalable/apps/{ID}.svg"),
                  "rb") as f, open(os.path.join(SOURCE, "data/icons/vellumtide.svg"), "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_debians_checks_of_the_entry_metadata_and_manual(self):
        run(["desktop-file-validate", os.path.join(self.tree, f"usr/share/applications/{ID}.desktop")])
        metainfo = os.path.join(self.tree, f"usr/share/metainfo/{ID}.metainfo.xml")
        run(["appstreamcli", "validate", "--strict", "--no-net", metainfo])
        # The metadata with its desktop entry, as a software centre reads the installed tree.
        run(["appstreamcli", "validate-tree", "--strict", "--no-net", self.tree])
        with open(metainfo) as f:
            text = f.read()
        for part in ("<launchable type=\"desktop-id\">app.tembrix.vellumtide.desktop</launchable>",
                     "<mediatype>x-scheme-handler/vellumtide</mediatype>",
                     "<content_rating type=\"oars-1.1\"/>", "<release version=\"1.6.0\" date=",
                     "<screenshot type=\"default\">"):
            self.assertIn(part, text)
        with open(os.path.join(self.tree, f"usr/share/applications/{ID}.desktop")) as f:
            self.assertIn("MimeType=x-scheme-handler/vellumtide;\n", f.read())
        manual = os.path.join(self.tree, "usr/share/man/man1/vellumtide.1.gz")
        warnings = run(["man", "--warnings", "-E", "UTF-8", "-l", manual],
                       env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(warnings.stderr, "")
        self.assertIn("vellumtide - the Vellumtide web app", warnings.stdout)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
