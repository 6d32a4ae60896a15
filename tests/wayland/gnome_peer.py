"""Presses a chord on the headless GNOME session as a keyboard would, through Mutter's
remote-desktop API, once gnome-shell has taken the grab for it; and tells the notifications
programs asked the shell to show.

A keybinding works only after gnome-settings-daemon has asked the shell to grab its keys
(org.gnome.Shell GrabAccelerator(s)) and the shell has answered; a press before that goes to the
window in front instead. This peer watches the session bus as a monitor and presses only after
it saw that answer for the binding asked for, so no press is lost and none is sent twice.

Lines on standard input:
  press BINDING KEYSYM...   wait for the grab of BINDING (GNOME's text, "<Control><Alt>space"),
                            then press the keysyms (hex) in order and release them in reverse
  again KEYSYM...           press once more, without waiting for a grab
  notice SUMMARY            wait for a notification with this summary (title) shown by the
                            shell, and answer "notice " and its body
Each press answers "pressed" on standard output; "ready" comes first, once the peer watches the bus and
its input device exists. Debian's python (GIO's bindings)."""

import queue
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

RD = "org.gnome.Mutter.RemoteDesktop"
PATIENCE = 60  # seconds for a grab to be made; only a broken session reaches it


class GrabWatcher:
    """Every accelerator the shell has agreed to grab, seen from a monitor connection."""

    def __init__(self):
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.calls = {}  # (sender, serial) -> [accelerator, ...]
        self.grabbed = queue.Queue()
        self.notifying = {}  # (sender, serial) -> (summary, body)
        self.notices = queue.Queue()
        self.bus.add_filter(self.on_message)
        rules = ["type='method_call',interface='org.gnome.Shell',member='GrabAccelerators'",
                 "type='method_call',interface='org.gnome.Shell',member='GrabAccelerator'",
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                 "type='method_return'"]
        self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                           GLib.Variant("(asu)", (rules, 0)), None, Gio.DBusCallFlags.NONE,
                           PATIENCE * 1000, None)

    def on_message(self, connection, message, incoming):
        # GDBus's worker thread: only the queue and the dict are touched here.
        if not incoming:
            return message  # our own calls go out as they are
        kind = message.get_message_type()
        if kind == Gio.DBusMessageType.METHOD_CALL:
            body = message.get_body()
            member = message.get_member()
            if member == "GrabAccelerators":
                accelerators = [a for a, _, _ in body.unpack()[0]]
            elif member == "GrabAccelerator":
                accelerators = [body.unpack()[0]]
            elif member == "Notify":
                _, _, _, summary, text, _, _, _ = body.unpack()
                self.notifying[(message.get_sender(), message.get_serial())] = (summary, text)
                return None
            else:
                return None
            self.calls[(message.get_sender(), message.get_serial())] = accelerators
        elif kind == Gio.DBusMessageType.METHOD_RETURN:
            if message.get_destination() == connection.get_unique_name():
                return message  # the answer to our own BecomeMonitor
            key = (message.get_destination(), message.get_reply_serial())
            for accelerator in self.calls.pop(key, []):
                self.grabbed.put(accelerator)
            if key in self.notifying:
                self.notices.put(self.notifying.pop(key))
        return None

    def wait_for_notice(self, summary):
        deadline = time.monotonic() + PATIENCE
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no notification {summary!r} was shown")
            try:
                seen, body = self.notices.get(timeout=left)
            except queue.Empty:
                continue
            if seen == summary:
                return body

    def wait_for(self, binding, seen):
        deadline = time.monotonic() + PATIENCE
        while binding not in seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"the shell never grabbed {binding}")
            try:
                seen.add(self.grabbed.get(timeout=left))
            except queue.Empty:
                pass


class Keyboard:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.session = self.call("/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession",
                                 None).unpack()[0]
        self.call(self.session, RD + ".Session", "Start", None)
        # Mutter drops the first key event of a new session's device: a throwaway Shift.
        self.key(0xffe1, True)
        self.key(0xffe1, False)

    def call(self, path, interface, method, args):
        return self.bus.call_sync(RD, path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, PATIENCE * 1000, None)

    def key(self, keysym, down):
        self.call(self.session, RD + ".Session", "NotifyKeyboardKeysym",
                  GLib.Variant("(ub)", (keysym, down)))

    def chord(self, keysyms):
        for k in keysyms:
            self.key(k, True)
        for k in reversed(keysyms):
            self.key(k, False)


def main():
    watcher = GrabWatcher()
    keyboard = Keyboard()
    seen = set()
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "press":
            watcher.wait_for(words[1], seen)
            keyboard.chord([int(k, 16) for k in words[2:]])
        elif words[0] == "again":
            keyboard.chord([int(k, 16) for k in words[1:]])
        elif words[0] == "notice":
            print("notice " + watcher.wait_for_notice(line.split(" ", 1)[1].rstrip("\n")),
                  flush=True)
            continue
        print("pressed", flush=True)


if __name__ == "__main__":
    threading.current_thread().name = "gnome-peer"
    main()
