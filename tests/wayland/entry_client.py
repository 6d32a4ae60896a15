"""A GTK window with one text entry on a Wayland desktop, as a real program receiving input.
Writes one JSON line per happening to standard output:
    {"ready": true}                      the entry has the keyboard focus
    {"text": "..."}                      the entry's text, each time Return is pressed in it
                                         (then cleared)
    {"button": N, "x": X, "y": Y}        a button went down at (X, Y) in the window
    {"scroll": "up"|"down"|"left"|"right"}
Runs until it is killed."""

import json

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

DIRECTIONS = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
              Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}


def say(**line):
    print(json.dumps(line, ensure_ascii=False), flush=True)


def main():
    window = Gtk.Window(title="entry")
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

    def pressed(_widget, event):
        say(button=event.button, x=int(event.x), y=int(event.y))
        return False

    def scrolled(_widget, event):
        if event.direction in DIRECTIONS:
            say(scroll=DIRECTIONS[event.direction])
        return False

    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK)
    entry.connect("focus-in-event", focused)
    entry.connect("activate", activated)
    window.connect("button-press-event", pressed)
    entry.connect("button-press-event", pressed)
    window.connect("scroll-event", scrolled)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    entry.grab_focus()
    Gtk.main()


if __name__ == "__main__":
    main()
