"""Records the X server's pointer-button and key events, from every client, with the RECORD
extension, and writes one JSON line per event to standard output:
    {"ready": true}                                   once recording has begun
    {"type": "key_press", "code": 54, "keysym": 99}   keysym of the keycode's first column, read
                                                      when the event arrives
    {"type": "button_press", "button": 3, "x": 480, "y": 809}
Runs until it is killed."""

import json
import sys

from Xlib import X, display
from Xlib.ext import record
from Xlib.protocol import rq

NAMES = {X.KeyPress: "key_press", X.KeyRelease: "key_release",
         X.ButtonPress: "button_press", X.ButtonRelease: "button_release"}


def main():
    lookup = display.Display()
    source = display.Display()
    if not source.has_extension("RECORD"):
        print(json.dumps({"error": "no RECORD extension"}), flush=True)
        return 1
    context = source.record_create_context(0, [record.AllClients], [{
        "core_requests": (0, 0), "core_replies": (0, 0),
        "ext_requests": (0, 0, 0, 0), "ext_replies": (0, 0, 0, 0),
        "delivered_events": (0, 0), "device_events": (X.KeyPress, X.ButtonRelease),
        "errors": (0, 0), "client_started": False, "client_died": False}])

    def seen(reply):
        if reply.category == record.StartOfData:
            print(json.dumps({"ready": True}), flush=True)
            return
        if reply.category != record.FromServer or reply.client_swapped:
            return
        data = reply.data
        while data:
            event, data = rq.EventField(None).parse_binary_value(data, source.display, None, None)
            name = NAMES.get(event.type)
            if name is None:
                continue
            if event.type in (X.KeyPress, X.KeyRelease):
                line = {"type": name, "code": event.detail,
                        "keysym": lookup.keycode_to_keysym(event.detail, 0)}
            else:
                line = {"type": name, "button": event.detail, "x": event.root_x,
                        "y": event.root_y}
            print(json.dumps(line), flush=True)

    source.record_enable_context(context, seen)
    return 0


if __name__ == "__main__":
    sys.exit(main())
