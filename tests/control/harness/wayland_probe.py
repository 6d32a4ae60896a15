"""A GTK window filling a Wayland desktop, as a real program under remote control: a text entry
along the top, and below it a picture that the test chooses. Reads commands on standard input:
    show PATH                 paint the picture at PATH below the entry
    animate PATH              paint it shifted a little further at every frame of the desktop
                              (until the next command)
and writes one JSON line per happening to standard output:
    {"mapped": true}                          the window fills the screen
    {"shown": PATH}                           the picture has been painted
    {"focus": true}                           the entry has the keyboard focus
    {"text": "..."}                           the entry's text, each time Return is pressed in it
    {"motion": [X, Y]}                        the pointer moved below the entry, in desktop pixels
    {"button": N, "x": X, "y": Y}             a button pressed there
    {"scroll": "up" | "down" | "left" | "right"}
Runs until its input ends."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def say(**line):
    print(json.dumps(line, ensure_ascii=False), flush=True)


def main():
    window = Gtk.Window(title="probe")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    entry = Gtk.Entry()
    # No blinking text cursor: the screen stays still between the test's own changes.
    entry.get_settings().set_property("gtk-cursor-blink", False)
    image = Gtk.Image()
    image.set_halign(Gtk.Align.START)
    image.set_valign(Gtk.Align.START)
    area = Gtk.EventBox()
    area.add(image)
    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK |
                    Gdk.EventMask.POINTER_MOTION_MASK)
    # Shows what fits of the picture without asking for its whole size.
    view = Gtk.ScrolledWindow()
    view.set_policy(Gtk.PolicyType.EXTERNAL, Gtk.PolicyType.EXTERNAL)
    view.add(area)
    box.pack_start(entry, False, False, 0)
    box.pack_start(view, True, True, 0)
    window.add(box)
    # The picture twice side by side: a shifted view of it is a part of that, no copy.
    state = {"double": None, "width": 0, "path": None, "shift": 0, "painted": None,
             "full": False, "ticking": 0}

    def paint():
        part = state["double"].new_subpixbuf(state["shift"], 0, state["width"],
                                              state["double"].get_height())
        image.set_from_pixbuf(part)

    def after_paint(clock):
        if state["path"] != state["painted"]:
            state["painted"] = state["path"]
            say(shown=state["painted"])

    def pressed(widget, event):
        x, y = widget.translate_coordinates(window, int(event.x), int(event.y))
        say(button=event.button, x=x, y=y)
        return True

    def moved(widget, event):
        say(motion=list(widget.translate_coordinates(window, int(event.x), int(event.y))))
        return True

    def scrolled(widget, event):
        names = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
                 Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}
        if event.direction in names:
            say(scroll=names[event.direction])
        return True

    def activated(widget):
        say(text=widget.get_text())
        widget.set_text("")

    def step(widget, clock):
        state["shift"] = (state["shift"] + 37) % state["width"]
        paint()
        return True

    def command(source, condition):
        line = sys.stdin.readline()
        if not line:
            Gtk.main_quit()
            return False
        verb, _, arg = line.strip().partition(" ")
        if verb in ("show", "animate"):
            picture = GdkPixbuf.Pixbuf.new_from_file(arg)
            state["width"] = picture.get_width()
            double = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, picture.get_has_alpha(), 8,
                                          2 * state["width"], picture.get_height())
            picture.copy_area(0, 0, state["width"], picture.get_height(), double, 0, 0)
            picture.copy_area(0, 0, state["width"], picture.get_height(), double,
                              state["width"], 0)
            state["double"], state["path"], state["shift"] = double, arg, 0
            state["painted"] = None
            if state["ticking"]:
                area.remove_tick_callback(state["ticking"])
                state["ticking"] = 0
            paint()
        if verb == "animate":
            state["ticking"] = area.add_tick_callback(step)
        return True

    def state_changed(widget, event):
        # Mapped at first at its own small size, then made to fill the screen: only then are
        # the desktop's points the window's.
        if (event.new_window_state & Gdk.WindowState.FULLSCREEN) and not state["full"]:
            state["full"] = True
            window.get_window().get_frame_clock().connect("after-paint", after_paint)
            say(mapped=True)
        return False

    area.connect("button-press-event", pressed)
    area.connect("scroll-event", scrolled)
    area.connect("motion-notify-event", moved)
    entry.connect("focus-in-event", lambda *_: say(focus=True) or False)
    entry.connect("activate", activated)
    window.connect("window-state-event", state_changed)
    window.connect("destroy", Gtk.main_quit)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    window.fullscreen()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
