"""A soak run of the phone link through the headless harness: a few hundred real connections
(`ws` clients and bare TCP) that read, stop reading, flood pings, vanish or never shake hands,
mixed with lan_send, lan_close, lan_start and lan_stop. Bounded: 5 rounds of 60 connections.
Afterwards every connection is closed, every "lan-open" has exactly one "lan-closed", no socket
is left open and the harness's memory is back near where it was after the first round."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import Harness, resident  # noqa: E402
from phone import Phone  # noqa: E402
from test_lan_harness import ID, wait_no_sockets  # noqa: E402

HARNESS = None
ROUNDS = 5
# Per round: what each of 60 phones does.
KINDS = (["reads"] * 29 + ["stops reading"] * 10 + ["vanishes"] * 10 + ["never shakes hands"] * 10
         + ["floods pings"])
TEXT = "s" * 81920
# Freed memory AddressSanitizer holds back would count as resident: keep its quarantine small.
ASAN = "quarantine_size_mb=16"
# What the harness may keep after everything has closed, above where it stood after round one.
MEMORY_BOUND = 48 * 1024 * 1024


class Soak(unittest.TestCase):
    def test_every_connection_ends_once_and_nothing_is_left(self):
        env_before = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = (env_before + ":" if env_before else "") + ASAN
        try:
            harness = Harness(HARNESS, "--lan-bind", "127.0.0.1", "--lan-handshake-ms", "1500",
                              "--lan-stall-ms", "2000")
        finally:
            if env_before is None:
                del os.environ["ASAN_OPTIONS"]
            else:
                os.environ["ASAN_OPTIONS"] = env_before
        phone = Phone()
        began = time.monotonic()
        ports, warm = [], None
        opened_per_round = []  # phones that saw their connection open, round by round
        try:
            for r in range(ROUNDS):
                port = harness.call("lan_start", {"id": ID})["ok"]
                ports.append(port)
                opened_before = len([e for e in list(harness.events)
                                     if e["event"] == "lan-open"])
                names = [(f"r{r}p{i}", kind) for i, kind in enumerate(KINDS)]
                for name, kind in names:
                    if kind == "never shakes hands":
                        phone.do("tcp", name, port=port)
                    else:
                        phone.open(name, port)
                opened_now = 0
                for name, kind in names:
                    if kind != "never shakes hands":
                        seen = phone.first_of(name, ("open", "close", "error"))
                        opened_now += seen["ev"] == "open"
                opened_per_round.append(opened_now)
                for name, kind in names:
                    if kind == "stops reading":
                        phone.do("pause", name)
                    elif kind == "vanishes":
                        phone.do("vanish", name)
                    elif kind == "floods pings":
                        phone.do("flood", name)
                socks = [e["payload"]["sock"] for e in list(harness.events)
                         if e["event"] == "lan-open"][opened_before:]
                calls = [harness.send("lan_send", {"sock": sock, "text": TEXT})
                         for sock in socks for _ in range(4)]
                calls += [harness.send("lan_close", {"sock": sock}) for sock in socks[::3]]
                for call in calls:
                    self.assertNotIn("err", harness.wait(call))
                if r == 0:
                    warm = resident(harness.proc.pid)
            self.assertEqual(harness.call("lan_stop"), {"ok": None})

            for port in ports:
                wait_no_sockets(self, port)

            # Events come from the connections' own threads: a "lan-open" may still be on its
            # way when lan_stop answers. Once every socket has gone, each one that opened has
            # its "lan-closed" written or coming.
            def every_open_closed():
                opened = [e["payload"]["sock"] for e in harness.events
                          if e["event"] == "lan-open"]
                closed = [e["payload"]["sock"] for e in harness.events
                          if e["event"] == "lan-closed"]
                return len(closed) >= len(opened) and (opened, closed)
            opened, closed = harness.wait_until(every_open_closed,
                                                "a lan-closed for every lan-open")
            # Every place is free in the first round: every phone that shakes hands opens. In
            # the later ones the closing phones of the round before may still hold most places
            # (how many depends on how fast the harness gets through a round), so some phones
            # are refused, and the places that have been given up are taken again.
            self.assertEqual(opened_per_round[0],
                             len([kind for kind in KINDS if kind != "never shakes hands"]))
            self.assertTrue(all(n > 0 for n in opened_per_round[1:]), opened_per_round)
            self.assertEqual(sorted(closed), sorted(opened))
            # Every "lan-open" of a sock comes before its "lan-closed", and nothing after it.
            last = {}
            for i, e in enumerate(harness.events):
                if e["event"] in ("lan-open", "lan-frame", "lan-closed"):
                    self.assertNotEqual(last.get(e["payload"]["sock"]), "lan-closed", e)
                    last[e["payload"]["sock"]] = e["event"]
            after = resident(harness.proc.pid)
            print(f"{len(opened)} connections opened and closed in "
                  f"{time.monotonic() - began:.1f} s; resident memory after round one "
                  f"{warm / 1e6:.0f} MB, at the end {after / 1e6:.0f} MB", file=sys.stderr)
            self.assertLess(after - warm, MEMORY_BOUND)
        finally:
            phone.close()
            self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
