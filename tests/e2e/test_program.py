"""The real program under a virtual screen: it shows the console, stays hidden in background
mode, and a second launch hands over to the first instance."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
REPORT_DIR = None
# A deadline that only a real hang reaches, even with the sanitizer build on a loaded machine
# (the program now also sets up its desktop entry, tray and shortcut service while it starts,
# beside other end-to-end tests on 2 cores).
PATIENCE = 60


def visible_windows(name):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                          capture_output=True, text=True)
    return done.stdout.split()


def wait_until(check, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.1)
    return check()


class Program(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="vt-program-")
        self.env = dict(os.environ)
        for var, sub in (("XDG_RUNTIME_DIR", "run"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def launch(self, *args):
        log = open(os.path.join(self.home, "program.log"), "ab")
        self.addCleanup(log.close)
        p = subprocess.Popen([PROGRAM, *args], env=self.env, stdout=log, stderr=log)
        self.processes.append(p)
        return p

    def screenshot(self, name):
        path = os.path.join(REPORT_DIR, name)
        subprocess.run(["import", "-window", "root", path], check=True)
        return path

    def spread(self, path):
        """How far the picture is from one flat colour (0 for a blank screen)."""
        return float(subprocess.run(
            ["convert", path, "-format", "%[fx:standard_deviation]", "info:"],
            capture_output=True, text=True, check=True).stdout)

    def test_shows_the_console_from_the_embedded_files(self):
        self.launch()
        self.assertTrue(wait_until(lambda: visible_windows("^Vellumtide$"), PATIENCE),
                        "the main window never appeared")
        # A page was drawn once the picture is not one flat colour; the last screenshot stays
        # in the report either way.
        drawn = wait_until(lambda: self.spread(self.screenshot("console.png")) > 0.01, PATIENCE)
        self.assertTrue(drawn, "the console never drew anything (see console.png)")
        # The window alone, as software centres show the program (data/screenshots/ holds one
        # taken here).
        window = visible_windows("^Vellumtide$")[0]
        subprocess.run(["import", "-window", window,
                        os.path.join(REPORT_DIR, "console-window.png")], check=True)

    def test_background_mode_stays_hidden_and_a_second_launch_reveals_it(self):
        first = self.launch("--background")
        time.sleep(5)  # past the 4-second reveal timer
        self.assertEqual(visible_windows("^Vellumtide$"), [])
        self.assertIsNone(first.poll())

        # The second launch hands its link over and ends by itself, however slow the machine.
        second = self.launch("vellumtide://open/today")
        self.assertEqual(second.wait(timeout=PATIENCE), 0)
        self.assertTrue(wait_until(lambda: visible_windows("^Vellumtide$"), PATIENCE),
                        "the second launch did not reveal the first instance's window")
        self.assertIsNone(first.poll(), "the first instance must keep running")

    def geometry(self, window):
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                               capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=") for line in shell.split())
        return (values["X"], values["Y"], values["WIDTH"], values["HEIGHT"])

    def test_the_main_window_comes_back_where_it_was_left(self):
        first = self.launch()
        self.assertTrue(wait_until(lambda: visible_windows("^Vellumtide$"), PATIENCE))
        window = visible_windows("^Vellumtide$")[0]
        subprocess.run(["xdotool", "windowsize", window, "1000", "700"], check=True)
        subprocess.run(["xdotool", "windowmove", window, "40", "60"], check=True)
        self.assertTrue(wait_until(lambda: self.geometry(window) == ("40", "60", "1000", "700"),
                                   PATIENCE), "the window never took its new place")
        first.terminate()  # as a session manager ends a sign-out
        self.assertEqual(first.wait(timeout=PATIENCE), 0)
        state = os.path.join(self.env["XDG_CONFIG_HOME"], "app.tembrix.vellumtide",
                             ".window-state.json")
        self.assertTrue(os.path.exists(state))

        self.launch()
        self.assertTrue(wait_until(lambda: visible_windows("^Vellumtide$"), PATIENCE))
        window = visible_windows("^Vellumtide$")[0]
        self.assertEqual(self.geometry(window), ("40", "60", "1000", "700"))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    REPORT_DIR = sys.argv.pop(1)
    os.makedirs(REPORT_DIR, exist_ok=True)
    unittest.main(verbosity=2)
