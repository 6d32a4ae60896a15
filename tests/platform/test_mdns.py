"""The advertisement as a phone sees it. The test program (peers/advertise.cpp, linked with
vt_mdns) publishes on the computer's side of the test's own two-namespace network, through a
real avahi-daemon on a private system bus; python3-zeroconf on the phone's side browses and
resolves (see mdns_lab.py). Every wait is on an event, with a deadline."""

import os
import subprocess
import sys
import unittest

import mdns_lab
from mdns_lab import COMPUTER_ADDRESS, PATIENCE

PROGRAM = None
TYPE = "_vellumtide._tcp.local."
INSTANCE = "Vellumtide 0a1b2c3d"
HOST = "vellumtide-0a1b2c3d"
TXT = [("id", "0a1b2c3d4e5f")]


def full(instance):
    return f"{instance}.{TYPE}"


class AdvertisementTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = mdns_lab.Lab().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def setUp(self):
        if not self.lab.daemon:
            self.lab.start_avahi()
        self.phone = self.lab.start_phone()

    def tearDown(self):
        self.lab.end_children()

    def advertise(self, port, instance=INSTANCE, host=HOST, txt=TXT, **kw):
        return self.lab.advertise(PROGRAM, instance, host, port, txt, **kw)

    def established(self, advert):
        return advert.until(lambda m: m.get("established") is True)

    def resolve(self, instance, want=lambda m: True):
        """Asks the phone until an answer for `instance` satisfies `want`, within PATIENCE."""
        deadline = mdns_lab.time.monotonic() + PATIENCE
        while True:
            self.phone.send({"resolve": full(instance), "timeout": 2000})
            answer = self.phone.until(lambda m: m.get("resolved") == full(instance)
                                      or m.get("unresolved") == full(instance))
            if "resolved" in answer and want(answer):
                return answer
            if mdns_lab.time.monotonic() > deadline:
                self.fail(f"{instance!r} never resolved as wanted; last answer {answer}")

    def withdraw(self, advert):
        advert.process.stdin.close()
        advert.until(lambda m: m.get("withdrawn"))
        self.assertEqual(advert.process.wait(timeout=PATIENCE), 0)

    def test_found_resolved_and_withdrawn_with_a_goodbye(self):
        advert = self.advertise(4321)
        first = advert.next()
        first.pop("clock")
        self.assertEqual(first, {"published": True, "established": False, "instance": INSTANCE,
                                 "host": HOST})
        self.assertEqual(self.established(advert),
                         {"established": True, "instance": INSTANCE, "host": HOST})
        self.phone.until(lambda m: m.get("event") == "added" and m["name"] == full(INSTANCE))
        answer = self.resolve(INSTANCE)
        self.assertEqual((answer["server"], answer["port"], answer["txt"], answer["ipv4"]),
                         (f"{HOST}.local.", 4321, {"id": "0a1b2c3d4e5f"}, [COMPUTER_ADDRESS]))
        # The records live 120 s and more in the phone's cache: seeing the instance go well
        # within PATIENCE means the responder sent the goodbye when the program let go.
        self.withdraw(advert)
        self.phone.until(lambda m: m.get("event") == "removed" and m["name"] == full(INSTANCE))

    def test_a_name_already_taken_gets_the_alternative(self):
        # Another program of this computer publishes the same addresses under the host name, which
        # the responder does not count as a conflict; another device's addresses are one.
        for taker, host in (("another program on this computer", HOST),
                            ("another device on the network", f"{HOST}-2")):
            with self.subTest(taker=taker):
                self.lab.end_children()
                self.phone = self.lab.start_phone()
                if taker.startswith("another program"):
                    first = self.advertise(1111)
                    self.established(first)
                else:
                    self.phone.send({"register": full(INSTANCE), "server": f"{HOST}.local.",
                                     "port": 1111})
                    self.phone.until(lambda m: m.get("registered"))
                second = self.advertise(2222)
                self.assertEqual(self.established(second),
                                 {"established": True, "instance": f"{INSTANCE} #2",
                                  "host": host})
                answer = self.resolve(f"{INSTANCE} #2")
                self.assertEqual((answer["server"], answer["port"], answer["ipv4"]),
                                 (f"{host}.local.", 2222, [COMPUTER_ADDRESS]))
                self.withdraw(second)

    def test_addresses_follow_the_interfaces(self):
        advert = self.advertise(4321)
        self.established(advert)
        self.resolve(INSTANCE, lambda m: m["ipv4"] == [COMPUTER_ADDRESS])
        interface = ["dev", self.lab.computer_if]
        ip = ["ip", "-n", self.lab.computer, "addr"]
        subprocess.run(ip + ["add", "10.77.0.3/24"] + interface, check=True)
        self.resolve(INSTANCE, lambda m: m["ipv4"] == [COMPUTER_ADDRESS, "10.77.0.3"])
        subprocess.run(ip + ["del", "10.77.0.3/24"] + interface, check=True)
        self.resolve(INSTANCE, lambda m: m["ipv4"] == [COMPUTER_ADDRESS])
        self.withdraw(advert)

    def test_registered_again_when_the_daemon_comes_back(self):
        advert = self.advertise(4321)
        self.established(advert)
        self.lab.stop_avahi()
        self.assertEqual(advert.until(lambda m: "established" in m and "published" not in m),
                         {"established": False, "instance": INSTANCE, "host": HOST})
        self.lab.start_avahi()
        self.assertEqual(self.established(advert),
                         {"established": True, "instance": INSTANCE, "host": HOST})
        answer = self.resolve(INSTANCE, lambda m: m["port"] == 4321)
        self.assertEqual(answer["ipv4"], [COMPUTER_ADDRESS])
        self.withdraw(advert)

    def test_publish_fails_with_the_responders_text(self):
        missing_bus = f"unix:path={self.lab.dir}/no-bus-here"
        cases = [
            # (why, daemon running, bus address or None for the test's, instance, type, host, text)
            ("no daemon on the bus", False, None, INSTANCE, "_vellumtide._tcp", HOST,
             "Daemon not running"),
            ("no system bus at all", False, missing_bus, INSTANCE, "_vellumtide._tcp", HOST,
             "Daemon not running"),
            ("host name with a dot", True, None, INSTANCE, "_vellumtide._tcp", "a.b",
             "Invalid host name"),
            ("empty host name", True, None, INSTANCE, "_vellumtide._tcp", "",
             "Invalid host name"),
            ("type without its protocol", True, None, INSTANCE, "_vellumtide", HOST,
             "Invalid service type"),
            ("empty instance name", True, None, "", "_vellumtide._tcp", HOST,
             "Invalid service name"),
        ]
        for why, running, bus, instance, type_, host, text in cases:
            with self.subTest(why=why):
                if running and not self.lab.daemon:
                    self.lab.start_avahi()
                if not running:
                    self.lab.stop_avahi()
                env = dict(self.lab.env)
                if bus:
                    env["DBUS_SYSTEM_BUS_ADDRESS"] = bus
                result = subprocess.run(
                    self.lab.in_computer(PROGRAM, instance, type_, host, "4321", "id=0a1b2c3d"),
                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                    timeout=PATIENCE)
                self.assertEqual((result.returncode, result.stdout), (1, f'{{"failed":"{text}"}}\n'))


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("needs root for network namespaces")
        sys.exit(77)
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2, warnings="ignore")
