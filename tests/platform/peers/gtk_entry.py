#!/usr/bin/env python3
"""A GTK 3 window filling the screen with one text entry at its bottom edge, for the remote-input
tests on Wayland. Prints one line per event, flushed: MAPPED once the window is on the screen,
FOCUS when the entry gets the keyboard focus (a headless compositor has no keyboard, so no window
is focused, until a remote-desktop session makes one), and TEXT <text> whenever the entry's text
changes."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def say(*words):
    print(*words, flush=True)


window = Gtk.Window(title="entry")
window.set_default_size(1280, 800)
entry = Gtk.Entry()
entry.set_valign(Gtk.Align.END)
window.add(entry)
entry.connect("changed", lambda e: say("TEXT", e.get_text()))
entry.connect("focus-in-event", lambda *_: say("FOCUS"))
window.connect("map-event", lambda *_: say("MAPPED"))
window.connect("destroy", Gtk.main_quit)
window.maximize()
window.show_all()
entry.grab_focus()
Gtk.main()
