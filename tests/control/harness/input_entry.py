"""A GTK window with one text entry, as a real program receiving typed text. Writes one JSON line
per happening to standard output:
    {"ready": true}           the entry has the keyboard focus
    {"text": "..."}           the entry's text, each time Return is pressed in it (then cleared)
Runs until it is killed."""

import json

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402, F401
from Xlib import X, display  # noqa: E402


def say(**line):
    print(json.dumps(line, ensure_ascii=False), flush=True)


def main():
    window = Gtk.Window(title="entry")
    window.set_default_size(400, 60)
    entry = Gtk.Entry()
    window.add(entry)
    ready = []

    def focused(*_):
        if not ready:
            ready.append(True)
            say(ready=True)
        return False

    def activated(widget):
        say(text=widget.get_text())
        widget.set_text("")

    def mapped(*_):
        # No window manager runs on the test's screen: give the window the focus ourselves.
        entry.grab_focus()
        xlib = display.Display()
        xlib.set_input_focus(window.get_window().get_xid(), X.RevertToParent, X.CurrentTime)
        xlib.sync()
        xlib.close()
        return False

    entry.connect("focus-in-event", focused)
    entry.connect("activate", activated)
    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
