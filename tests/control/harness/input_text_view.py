"""A GTK window with one multi-line text view, as a real program receiving typed text. Reads
commands on standard input and writes one JSON line per happening to standard output:
    {"ready": true}           the text view has the keyboard focus
    {"text": "..."}           the whole text, each time Escape is pressed in it (then cleared)
    {"busy": true}            on the input line "busy SECONDS": the program then handles nothing
                              (no input, no drawing, no pings) for that long, as a program busy
                              with work of its own
Runs until it is killed or its input ends."""

import json
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402, F401
from Xlib import X, display  # noqa: E402


def say(**line):
    print(json.dumps(line, ensure_ascii=False), flush=True)


def main():
    window = Gtk.Window(title="text view")
    window.set_default_size(800, 600)
    view = Gtk.TextView()
    view.set_wrap_mode(Gtk.WrapMode.CHAR)
    scroll = Gtk.ScrolledWindow()
    scroll.add(view)
    window.add(scroll)
    ready = []

    def focused(*_):
        if not ready:
            ready.append(True)
            say(ready=True)
        return False

    def key_pressed(widget, event):
        if event.keyval != Gdk.KEY_Escape:
            return False
        buffer = widget.get_buffer()
        say(text=buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True))
        buffer.set_text("")
        return True

    def mapped(*_):
        # No window manager runs on the test's screen: give the window the focus ourselves.
        view.grab_focus()
        xlib = display.Display()
        xlib.set_input_focus(window.get_window().get_xid(), X.RevertToParent, X.CurrentTime)
        xlib.sync()
        xlib.close()
        return False

    def command(channel, _condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        words = line.split()
        if words and words[0] == "busy":
            say(busy=True)
            # Being busy is what the test asks for: the application's loop reads nothing, its
            # keyboard included, for this long.
            time.sleep(float(words[1]))
        return True

    view.connect("focus-in-event", focused)
    view.connect("key-press-event", key_pressed)
    window.connect("map-event", mapped)
    window.connect("destroy", Gtk.main_quit)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP,
                      command)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
