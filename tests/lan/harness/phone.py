"""Drives tests/lan/peers/phone.js: real `ws` clients and plain TCP connections, each named,
whose observations are waited for with deadlines."""

import json
import os
import subprocess
import threading
import time

from harness_driver import PATIENCE, HarnessFailure

PHONE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "phone.js")


class Phone:
    def __init__(self, prefix=()):
        """`prefix` runs node through another program, e.g. `ip netns exec NAME`."""
        self.proc = subprocess.Popen([*prefix, "node", PHONE], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self._changed = threading.Condition()  # guards seen and _ended
        self.seen = []  # (name, line) in arrival order
        self._ended = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for text in self.proc.stdout:
            line = json.loads(text)
            with self._changed:
                self.seen.append(line)
                self._changed.notify_all()
        with self._changed:
            self._ended = True
            self._changed.notify_all()

    def do(self, op, name, **fields):
        self.proc.stdin.write(json.dumps({"op": op, "name": name, **fields}) + "\n")
        self.proc.stdin.flush()

    def open(self, name, port, path="/"):
        self.do("open", name, url=f"ws://127.0.0.1:{port}{path}")

    def of(self, name):
        with self._changed:
            return [line for line in self.seen if line["name"] == name]

    def wait_for(self, name, ev, count=1, timeout=PATIENCE):
        """Waits until connection `name` has reported `ev` `count` times; answers those lines."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [l for l in self.seen if l["name"] == name and l["ev"] == ev]
                if len(found) >= count:
                    return found
                if self._ended:
                    raise HarnessFailure(f"the phone ended before {name} saw {ev}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessFailure(f"{name} saw no {ev} within {timeout} s: "
                                         f"{[l for l in self.seen if l['name'] == name]}")
                self._changed.wait(left)

    def first_of(self, name, evs, timeout=PATIENCE):
        """Waits until connection `name` has reported one of `evs`; answers the first such line."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = [l for l in self.seen if l["name"] == name and l["ev"] in evs]
                if found:
                    return found[0]
                if self._ended:
                    raise HarnessFailure(f"the phone ended before {name} saw any of {evs}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HarnessFailure(f"{name} saw none of {evs} within {timeout} s")
                self._changed.wait(left)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=PATIENCE)
        self._reader.join(timeout=10)
        self.proc.stdout.close()
