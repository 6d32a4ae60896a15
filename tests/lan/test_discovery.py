"""The phone link found and used from another device: the real harness runs on the computer's
side of the test's own two-namespace network (tests/platform/mdns_lab.py: veth pair, private
system bus, avahi-daemon), python3-zeroconf browses and resolves from the phone's side, and a
real `ws` client there connects to what it resolved and talks with the web app. Every wait is on
an event, with a deadline; the lab removes its namespaces, bus and daemon at the end."""

import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
import mdns_lab  # noqa: E402
from harness_driver import Harness  # noqa: E402
from mdns_lab import COMPUTER_ADDRESS, PATIENCE  # noqa: E402
from phone import Phone  # noqa: E402

HARNESS = None
ID = "0a1b2c3d4e5f"
SERVICE = "Vellumtide 0a1b2c3d._vellumtide._tcp.local."


class Discovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = mdns_lab.Lab().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def setUp(self):
        self.harness = None
        self.ws = None

    def tearDown(self):
        if self.ws:
            self.ws.close()
        if self.harness:
            self.assertEqual(self.harness.close(), 0)
        self.lab.end_children()

    def start_link(self):
        """The harness on the computer's side, on the test's system bus; answers lan_start's
        port and when it was asked (CLOCK_MONOTONIC ns, comparable with the phone's clock)."""
        self.harness = Harness(*self.lab.in_computer(
            "env", f"DBUS_SYSTEM_BUS_ADDRESS={self.lab.env['DBUS_SYSTEM_BUS_ADDRESS']}",
            HARNESS))
        asked = time.monotonic_ns()
        port = self.harness.call("lan_start", {"id": ID})["ok"]
        self.assertIsInstance(port, int)
        self.ws = Phone(prefix=("ip", "netns", "exec", self.lab.phone))
        return port, asked

    def resolve(self, browser):
        """Asks the phone's resolver until it answers, within PATIENCE."""
        deadline = time.monotonic() + PATIENCE
        while True:
            browser.send({"resolve": SERVICE, "timeout": 2000})
            answer = browser.until(lambda m: SERVICE in (m.get("resolved"), m.get("unresolved")))
            if "resolved" in answer:
                return answer
            if time.monotonic() > deadline:
                self.fail(f"{SERVICE!r} never resolved; last answer {answer}")

    def talk(self, address, port):
        """One message each way over a WebSocket from the phone's side; answers the sock."""
        self.ws.do("open", "a", url=f"ws://{address}:{port}/")
        self.ws.wait_for("a", "open")
        sock = self.harness.wait_for_events("lan-open")[0]["sock"]
        self.ws.do("text", "a", text="hello from the phone")
        self.assertEqual(self.harness.wait_for_events("lan-frame")[0],
                         {"sock": sock, "text": "hello from the phone"})
        self.assertEqual(self.harness.call("lan_send", {"sock": sock, "text": "hello, phone"}),
                         {"ok": True})
        self.assertEqual(self.ws.wait_for("a", "message")[0]["text"], "hello, phone")
        return sock

    def wait_closed(self, sock):
        self.harness.wait_until(
            lambda: any(e["event"] == "lan-closed" and e["payload"] == {"sock": sock}
                        for e in self.harness.events),
            f"lan-closed of {sock}")

    def test_found_resolved_used_and_gone_with_a_goodbye(self):
        if not self.lab.daemon:
            self.lab.start_avahi()
        browser = self.lab.start_phone()
        port, asked = self.start_link()
        added = browser.until(lambda m: m.get("event") == "added" and m["name"] == SERVICE)
        answer = self.resolve(browser)
        self.assertEqual((answer["server"], answer["port"], answer["txt"], answer["ipv4"]),
                         ("vellumtide-0a1b2c3d.local.", port, {"id": ID}, [COMPUTER_ADDRESS]))
        print(f"lan_start to found: {(added['clock'] - asked) / 1e6:.0f} ms, to resolved: "
              f"{(answer['clock'] - asked) / 1e6:.0f} ms", file=sys.stderr)
        # The console hears what the responder settled.
        up = self.harness.wait_until(
            lambda: next((e["payload"] for e in self.harness.events
                          if e["event"] == "lan-advert" and e["payload"]["up"]), None),
            "the advertisement up")
        self.assertEqual((up["port"], up["name"], up["host"]),
                         (port, "Vellumtide 0a1b2c3d", "vellumtide-0a1b2c3d.local"))
        self.assertIn(COMPUTER_ADDRESS, up["addresses"])
        sock = self.talk(answer["ipv4"][0], answer["port"])
        # The records live 120 s and more in the phone's cache: the instance going well within
        # PATIENCE means the goodbye was sent when the link stopped.
        self.assertEqual(self.harness.call("lan_stop"), {"ok": None})
        browser.until(lambda m: m.get("event") == "removed" and m["name"] == SERVICE)
        self.assertEqual(self.ws.wait_for("a", "close")[0]["code"], 1005)
        self.wait_closed(sock)

    def test_without_a_responder_the_link_still_answers_its_port(self):
        self.lab.stop_avahi()
        port, _ = self.start_link()
        advert = self.harness.wait_for_events("lan-advert")[0]
        self.assertEqual((advert["up"], advert["port"]), (False, port))
        self.assertTrue(advert["failure"])
        sock = self.talk(COMPUTER_ADDRESS, port)
        self.assertEqual(self.harness.call("lan_stop"), {"ok": None})
        self.assertEqual(self.ws.wait_for("a", "close")[0]["code"], 1005)
        self.wait_closed(sock)

    def test_a_stopped_responder_stalls_neither_the_sockets_nor_lan_stop(self):
        """Every call to the responder waits on the daemon over the bus (25 s each when it does
        not answer): none may hold the worker threads that serve the sockets, nor the thread
        that runs lan_stop."""
        if not self.lab.daemon:
            self.lab.start_avahi()
        daemon = self.lab.daemon.pid
        self.addCleanup(lambda: os.kill(daemon, signal.SIGCONT))
        # Advertised once, so that lan_stop has an advertisement to withdraw.
        port, _ = self.start_link()
        self.harness.wait_until(
            lambda: any(e["event"] == "lan-advert" and e["payload"]["up"]
                        for e in self.harness.events), "the advertisement up")
        os.kill(daemon, signal.SIGSTOP)
        took = {}
        asked = time.monotonic()
        self.assertEqual(self.harness.call("lan_stop"), {"ok": None})
        took["lan_stop"] = time.monotonic() - asked
        # Two starts at once: each publishes to the stopped daemon.
        asked = time.monotonic()
        calls = [self.harness.send("lan_start", {"id": ID}) for _ in range(2)]
        ports = [self.harness.wait(call)["ok"] for call in calls]
        took["two lan_start"] = time.monotonic() - asked
        # The port of the start that won (the one still listening) serves a phone meanwhile.
        asked = time.monotonic()
        live = [p for p in ports if self.lab_accepts(p)]
        self.assertEqual(len(live), 1, ports)
        self.talk(COMPUTER_ADDRESS, live[0])
        took["a phone's round trip"] = time.monotonic() - asked
        print(", ".join(f"{k}: {v * 1000:.0f} ms" for k, v in took.items()), file=sys.stderr)
        # The bus gives up on a silent daemon after 25 s: anything near that waited on it.
        for what, seconds in took.items():
            self.assertLess(seconds, 10, what)
        # Once the daemon answers again, the port that stands advertised is the live one.
        os.kill(daemon, signal.SIGCONT)
        self.harness.wait_until(
            lambda: any(e["event"] == "lan-advert" and e["payload"]["up"]
                        and e["payload"]["port"] == live[0] for e in self.harness.events),
            "the live port advertised")
        self.assertEqual(self.harness.call("lan_stop"), {"ok": None})

    def lab_accepts(self, port):
        """Whether something listens on `port` on the computer's side."""
        probe = subprocess.run(self.lab.in_computer("ss", "-Htln", f"( sport = :{port} )"),
                               capture_output=True, text=True, check=True)
        return bool(probe.stdout.strip())


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root for network namespaces")
        sys.exit(77)
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2, warnings="ignore")
