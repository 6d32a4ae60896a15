"""home_http, home_udp and home_local_address through the real harness, against devices of a
home network that the test makes itself: two network namespaces joined by a veth pair, the
computer's side (192.168.77.1/24, the harness) and the devices' side (192.168.77.2/24 and the
stranger 198.51.100.7, tests/home/peers/device.py). The computer's side has its own /etc/hosts
and resolv.conf (/etc/netns/<name>/) naming printer and printer.local. No packet leaves the
pair. Every wait is for an event, with a deadline; the namespaces are removed at the end.

Usage: test_home.py <vellumtide-harness>. Needs root (namespaces)."""

import base64
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
from harness_driver import PATIENCE, Harness  # noqa: E402
from mdns_lab import Lines  # noqa: E402

HARNESS = None
COMPUTER = "192.168.77.1"
DEVICE = "192.168.77.2"
NOT_HOME = "Only a device on your home\u2019s network is reached this way."
MIB = 1048576
HOSTS = f"""127.0.0.1 localhost
{DEVICE} printer printer.local
8.8.4.4 public-only.local
fe80::1 v6only
"""
# The resolver's server is on the namespace's own loopback, where nothing listens: names
# outside the hosts file fail at once and nothing is asked of any real server.
RESOLV = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n"


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True)


class Lab:
    """The two namespaces, the pair, the computer's name files and the devices."""

    def __init__(self):
        tag = os.getpid() % 100000
        self.computer, self.devices, self.spare = (f"vthome{tag}{s}" for s in "cds")
        self.etc = f"/etc/netns/{self.computer}"
        self.device = None

    def __enter__(self):
        try:
            self._make()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make(self):
        for ns in (self.computer, self.devices, self.spare):
            run("ip", "netns", "add", ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
        run("ip", "link", "add", "vth0", "netns", self.computer, "type", "veth", "peer", "name",
            "vth1", "netns", self.devices)
        run("ip", "-n", self.computer, "addr", "add", f"{COMPUTER}/24", "dev", "vth0")
        run("ip", "-n", self.devices, "addr", "add", f"{DEVICE}/24", "dev", "vth1")
        run("ip", "-n", self.devices, "addr", "add", "198.51.100.7/32", "dev", "vth1")
        for ns, dev in ((self.computer, "vth0"), (self.devices, "vth1")):
            run("ip", "-n", ns, "link", "set", dev, "up")
        # Broadcast, the SSDP group and any stray address leave by the pair, into a side that
        # forwards nothing.
        run("ip", "-n", self.computer, "route", "add", "default", "via", DEVICE)
        run("ip", "-n", self.devices, "route", "add", "224.0.0.0/4", "dev", "vth1")
        os.makedirs(self.etc, exist_ok=True)
        for name, text in (("hosts", HOSTS), ("resolv.conf", RESOLV)):
            with open(os.path.join(self.etc, name), "w") as f:
                f.write(text)
        process = subprocess.Popen(
            ["ip", "netns", "exec", self.devices, "/usr/bin/python3",
             os.path.join(HERE, "peers", "device.py")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.device = Device(process, "device")
        self.device.until(lambda line: line.get("ready"))

    def harness(self, ns=None):
        return Harness("ip", "netns", "exec", ns or self.computer, HARNESS)

    def close(self):
        if self.device:
            self.device.process.stdin.close()
            self.device.process.terminate()
            self.device.process.wait(timeout=PATIENCE)
        for ns in (self.computer, self.devices, self.spare):
            run("ip", "netns", "delete", ns, check=False)
        shutil.rmtree(self.etc, ignore_errors=True)


class Device(Lines):
    def drain(self):
        """The lines already read and not yet taken."""
        taken = []
        while not self.queue.empty():
            line = self.queue.get_nowait()
            if line is not None:
                taken.append(line)
        return taken


def get(url, method="GET", **more):
    return {"request": {"url": url, "method": method, **more}}


def memory(pid):
    """VmRSS and VmHWM of a process, in kB."""
    with open(f"/proc/{pid}/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


class Home(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = Lab().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def setUp(self):
        self.harness = self.lab.harness()

    def tearDown(self):
        self.assertEqual(self.harness.close(), 0)

    def calls(self, cmd, rows, timeout=PATIENCE):
        """Sends every call at once and answers the answers in the same order."""
        ids = [self.harness.send(cmd, args) for args in rows]
        return [self.harness.wait(i, timeout) for i in ids]

    def device_saw(self, predicate):
        return self.lab.device.until(predicate)

    def test_http_checks_and_names(self):
        d = f"http://{DEVICE}"
        rows = [
            (get(f"{d}/text?1"), 200),
            (get(f"{d}:80/text?2", "get"), 200),
            (get("http://0xc0.0xa8.77.2:8080/text?3"), 200),
            (get("http://3232255234/text?4"), 200),
            (get("http://printer/text?5"), 200),
            (get("http://PRINTER.local:8123/text?6", "Post"), 200),
            (get("not an address"), "Not an address: not an address"),
            (get(f"https://{DEVICE}/text?7"),
             "Only a device on your Wi-Fi, over http, is reached this way."),
            (get(f"http://user:password@{DEVICE}/text?8"),
             "An address with a name or password in it is not reached this way."),
            (get(f"{d}:8443/text?9"), "Port 8443 is not one a home device uses."),
            (get("http://127.0.0.1/text?10"), NOT_HOME),
            (get("http://8.8.8.8/text?11"), NOT_HOME),
            (get("http://[fe80::1]/text?12"), NOT_HOME),
            (get("http://printer.example.com/text?13"), NOT_HOME),
            (get(f"{d}/text?14", "patch"), "PATCH is not sent to a home device."),
            (get(f"{d}/text?15", "POST", body="x" * 262145),
             "That is more than a home device takes."),
            (get("http://nosuch/text?16"), "Nothing on your Wi-Fi is called nosuch."),
            (get("http://public-only.local/text?17"),
             "public-only.local is not on your home\u2019s network."),
            (get("http://v6only/text?18"), "v6only is not on your home\u2019s network."),
            (get("http://localhost/text?19"), "localhost is not on your home\u2019s network."),
            (get(f"http://{DEVICE}:8899/text?20"), "Nothing answered there."),
            (get(f"{d}/text?21", headers=[["Accept"]]),
             "invalid args `request` for command `home_http`: invalid length 1, expected a "
             "tuple of size 2"),
            ({"request": {"url": f"{d}/text?22"}},
             "invalid args `request` for command `home_http`: missing field `method`"),
        ]
        answers = self.calls("home_http", [args for args, _ in rows])
        for (args, expected), answer in zip(rows, answers):
            with self.subTest(args=args):
                if isinstance(expected, int):
                    self.assertEqual(answer, {"ok": {"status": 200,
                                                     "body": "Hello from the lamp \u2600"}})
                else:
                    self.assertEqual(answer, {"err": expected})
        # The device saw each request that passed, and no other: each was reported before it was
        # answered, so everything it saw is in its output by now.
        passed = {f"/text?{n}" for n in range(1, 7)}
        seen = set()
        while not passed <= seen:
            seen.add(self.device_saw(lambda line: line.get("http", "").startswith("/text?"))["http"])
        seen |= {line.get("http") for line in self.lab.device.drain()}
        self.assertEqual({path for path in seen if path and path.startswith("/text?")}, passed)

    def test_http_answers(self):
        d = f"http://{DEVICE}"
        eight = 8388608
        rows = [
            get(f"{d}/echo", "post", body="lamp on",
                headers=[["User-Agent", "x"], ["Cookie", "a=b"], ["Accept", "text/plain"],
                         ["authorization", "Basic eDp5"]]),
            get(f"{d}/echo", "delete"),
            get(f"{d}:8080/redirect"),
            get(f"{d}/challenge"),
            get(f"{d}/big"),
            get(f"{d}/jpeg?{eight}"),
            get(f"{d}/jpeg?{eight + 1}"),
        ]
        echo, delete, redirect, challenge, big, picture, too_large = self.calls("home_http", rows)

        sent = json.loads(echo["ok"]["body"])
        self.assertEqual(sent["method"], "POST")
        self.assertEqual(sent["body"], "lamp on")
        self.assertEqual([h for h in sent["headers"] if h[0] not in ("host", "content-length")],
                         [["accept", "text/plain"], ["authorization", "Basic eDp5"]])
        self.assertEqual(json.loads(delete["ok"]["body"])["method"], "DELETE")
        self.assertEqual(redirect, {"ok": {"status": 302, "body": "moved"}})
        value = 'Digest realm="' + "r" * 1010
        self.assertEqual(challenge, {"ok": {"status": 401, "body": "who are you?",
                                            "challenge": value}})
        expected = ("ok \ufffd\ufffd " + "a" * (MIB - 7) + "\ufffd")
        self.assertEqual(big, {"ok": {"status": 200, "body": expected}})
        self.assertEqual(list(picture["ok"]), ["status", "body", "bytes"])
        self.assertEqual(picture["ok"]["body"], "")
        data = base64.b64decode(picture["ok"]["bytes"], validate=True)
        self.assertEqual((len(data), data[:4], data[-2:]), (eight, b"\xff\xd8\xff\xe0", b"\xff\xd9"))
        self.assertEqual(too_large, {"err": "The camera sent a picture too large to show."})

    def test_http_silent_device_and_endless_stream(self):
        """The full 8 s limit, once, with a device that never answers beside one that streams
        for all of it; the harness keeps only the first MiB of the stream."""
        self.assertEqual(self.calls("home_http", [get(f"http://{DEVICE}/text")])[0]["ok"]["status"],
                         200)  # libcurl is loaded: what follows is the requests' own memory
        pid = self.harness.proc.pid  # ip netns exec runs the harness in its own place
        before, _ = memory(pid)
        started = time.monotonic()
        silent, stream = self.calls("home_http", [get(f"http://{DEVICE}:8081/"),
                                                  get(f"http://{DEVICE}/stream")])
        elapsed = time.monotonic() - started
        _, peak = memory(pid)
        self.assertEqual(silent, {"err": "The device did not answer."})
        # curl counts the limit from its own start, a millisecond or so after ours.
        self.assertRegex(stream["err"], r"^Operation timed out after (?:799\d|8\d\d\d) "
                                        r"milliseconds with \d+ bytes received$")
        received = int(stream["err"].split(" with ")[1].split()[0])
        self.assertGreater(received, 8 * MIB)
        self.assertGreaterEqual(elapsed, 8)
        print(f"\n    {received} bytes streamed; harness VmRSS {before} kB before, VmHWM {peak} kB "
              "after", file=sys.stderr)
        self.assertLess(peak - before, 8 * 1024, f"grew from {before} kB to a peak of {peak} kB "
                                                 f"while {received} bytes arrived")

    def test_udp(self):
        m_search = (b"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                    b'MAN: "ssdp:discover"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n')
        wake = b"\xff" * 6 + bytes.fromhex("0a1b2c3d4e5f") * 16
        b64 = lambda b: base64.b64encode(b).decode()  # noqa: E731
        rows = [
            {"sends": [{"host": "239.255.255.250", "port": 1900, "b64": b64(m_search)}],
             "listenMs": 3000},
            {"sends": [["255.255.255.255", 9, b64(wake)]]},
            {"sends": [["192.168.77.2", 4003, b64(b"on")]], "listenMs": 3000},
            {"sends": [["8.8.8.8", 53, "!"]] * 65},
            {"listenMs": 5001},
            {"bindPort": 4003},
            {"sends": [["192.168.77.2", 5353, ""]]},
            {"sends": [["127.0.0.1", 9, ""]]},
            {"sends": [["printer.local", 9, ""]]},
            {"sends": [["192.168.77.2", 9, "not base64"]]},
            {"sends": [["192.168.77.2", 9, b64(b"x" * 4097)]]},
            {},
        ]
        answers = self.calls("home_udp", [{"exchange": r} for r in rows])
        ssdp, wol, lamp, *checks, nothing = answers
        self.assertEqual(ssdp, {"ok": [{"host": DEVICE, "port": 1900, "b64": b64(
            b"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n"
            b"LOCATION: http://192.168.77.2/desc.xml\r\n\r\n")}]})
        self.assertEqual(wol, {"ok": []})
        seen = self.device_saw(lambda line: line.get("udp") == 9)
        self.assertEqual((seen["from"][0], seen["b64"]), (COMPUTER, b64(wake)))
        # Neither the stranger's answer nor the 9,000-byte one is reported.
        self.assertEqual(lamp, {"ok": [{"host": DEVICE, "port": 4003, "b64": b64(b"b" * 8192)},
                                       {"host": DEVICE, "port": 4003, "b64": b64(b"ok:on")}]})
        self.assertEqual([a["err"] for a in checks], [
            "That is more than a home device is sent at once.",
            "A home device is listened to for 5 seconds at most.",
            "Answers do not come back to port 4003.",
            "Port 5353 is not one a home device uses.",
            NOT_HOME, NOT_HOME,
            "Not a datagram.",
            "That is more than a home device takes.",
        ])
        self.assertEqual(nothing, {"ok": []})

    def test_udp_port_4002_taken_by_the_first_call(self):
        first = self.harness.send("home_udp", {"exchange": {
            "sends": [["192.168.77.2", 4001, "aGk="]], "listenMs": 4000, "bindPort": 4002}})
        # The device has the first call's datagram: its socket holds port 4002 now.
        seen = self.device_saw(lambda line: line.get("udp") == 4001)
        self.assertEqual(seen["from"], [COMPUTER, 4002])
        second = self.harness.call("home_udp", {"exchange": {"listenMs": 100, "bindPort": 4002}})
        self.assertEqual(second, {"err": "Could not listen for home devices: Address already in "
                                         "use (os error 98)"})
        self.assertEqual(self.harness.wait(first), {"ok": [
            {"host": DEVICE, "port": 4001, "b64": base64.b64encode(b"echo:hi").decode()}]})

    def test_local_address(self):
        self.assertEqual(self.harness.call("home_local_address"), {"ok": COMPUTER})
        spare = self.lab.spare
        rows = [
            ([], None),  # no network at all
            (["192.168.1.20/24", "192.168.1.1"], "192.168.1.20"),
            (["203.0.113.5/24", "203.0.113.1"], None),
            (["169.254.7.8/16", "169.254.0.1"], "169.254.7.8"),
        ]
        with self.lab.harness(spare) as harness:
            # A pair with both ends here: an interface that can hold addresses and routes, and a
            # connected datagram socket sends nothing through it anyway.
            run("ip", "-n", spare, "link", "add", "vtd0", "type", "veth", "peer", "name", "vtd1")
            for dev in ("vtd0", "vtd1"):
                run("ip", "-n", spare, "link", "set", dev, "up")
            for setup, expected in rows:
                with self.subTest(setup=setup):
                    run("ip", "-n", spare, "addr", "flush", "dev", "vtd0")
                    run("ip", "-n", spare, "route", "flush", "dev", "vtd0", check=False)
                    if setup:
                        run("ip", "-n", spare, "addr", "add", setup[0], "dev", "vtd0")
                        run("ip", "-n", spare, "route", "add", "default", "via", setup[1])
                    self.assertEqual(harness.call("home_local_address"), {"ok": expected})
            self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
