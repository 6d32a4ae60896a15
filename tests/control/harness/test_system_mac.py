"""control_info's hardware address in network namespaces of the test's own: veth pairs whose far
ends sit in a second namespace, a default route or none, interfaces taken down, a bridge carrying
the route. The harness runs inside with `ip netns exec`. Needs root."""

import json
import os
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness_driver import Harness  # noqa: E402

HARNESS = None
NS = f"vt-mac-{os.getpid()}"
FAR = f"vt-mac-far-{os.getpid()}"
ZETA = "02:5a:00:00:00:01"
ALPHA = "02:a1:00:00:00:02"
BRIDGE = "02:b0:00:00:00:03"


def ip(*args, ns=NS):
    subprocess.run(["ip", "-n", ns, *args], check=True, capture_output=True, timeout=30)


def wait_for_state(name, state, ns=NS, patience=60):
    """Waits until the link's operational state is `state` ("UP", "DOWN"...):
    carrier changes reach it asynchronously, through the kernel's link watch."""
    # The kernel's link notices wake the wait: every change is looked at as it comes.
    with subprocess.Popen(["ip", "-n", ns, "monitor", "link"], stdout=subprocess.PIPE,
                          text=True) as notices:
        try:
            deadline = time.monotonic() + patience
            while True:
                shown = subprocess.run(["ip", "-j", "-n", ns, "link", "show", "dev", name],
                                       check=True, capture_output=True, text=True, timeout=30)
                now = json.loads(shown.stdout)[0]["operstate"]
                if now == state:
                    return
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{name} is {now}, not {state}, after {patience} s")
                # A change made before the monitor had subscribed brings no notice: look again
                # after a second without one.
                if select.select([notices.stdout], [], [], min(left, 1.0))[0]:
                    notices.stdout.readline()
        finally:
            notices.kill()


def index_of(name):
    with subprocess.Popen(["ip", "netns", "exec", NS, "cat", f"/sys/class/net/{name}/ifindex"],
                          stdout=subprocess.PIPE, text=True) as p:
        return int(p.communicate(timeout=30)[0])


class Mac(unittest.TestCase):
    def setUp(self):
        for ns in (NS, FAR):
            subprocess.run(["ip", "netns", "add", ns], check=True, timeout=30)
            self.addCleanup(subprocess.run, ["ip", "netns", "del", ns], timeout=30)
        ip("link", "set", "lo", "up")
        # Created zeta first: the kernel's order (interface index) is not the names' order.
        for name, address in (("zeta", ZETA), ("alpha", ALPHA)):
            ip("link", "add", name, "address", address, "type", "veth",
               "peer", "name", name + "-far", "netns", FAR)
        self.assertLess(index_of("zeta"), index_of("alpha"))
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
        self.environ = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(self.environ)))

    def test_the_routed_adapter_else_the_first_up_one(self):
        def both_ends(name, state):
            ip("link", "set", name, state)
            ip("link", "set", name + "-far", state, ns=FAR)

        # (what, changes, the states they settle in, the answer)
        steps = [
            ("only loopback is up", [], [], None),
            ("two up, no route: the first by index", [
                lambda: both_ends("zeta", "up"), lambda: both_ends("alpha", "up")],
             [("zeta", "UP"), ("alpha", "UP")], ZETA),
            ("the default route through the second", [
                lambda: ip("address", "add", "10.77.0.1/24", "dev", "alpha"),
                lambda: ip("route", "add", "default", "via", "10.77.0.2", "dev", "alpha")],
             [], ALPHA),
            ("the routed one down: its route goes with it", [
                lambda: ip("link", "set", "alpha", "down")], [("alpha", "DOWN")], ZETA),
            ("up here but its far end down: no link", [
                lambda: ip("link", "set", "zeta-far", "down", ns=FAR)],
             [("zeta", "DOWN")], None),
            # The bridge carries the route but stands for the ports under it.
            ("a bridge up over the second", [
                lambda: ip("link", "set", "zeta-far", "up", ns=FAR),
                lambda: ip("link", "add", "br0", "address", BRIDGE, "type", "bridge"),
                lambda: ip("link", "set", "alpha", "master", "br0"),
                lambda: ip("link", "set", "alpha", "up"),
                lambda: ip("link", "set", "br0", "up")],
             [("zeta", "UP"), ("alpha", "UP"), ("br0", "UP")], ZETA),
            ("the route through the bridge", [
                lambda: ip("address", "add", "10.78.0.1/24", "dev", "br0"),
                lambda: ip("route", "add", "default", "via", "10.78.0.2", "dev", "br0")],
             [], ZETA),
            ("everything down", [
                lambda: ip("link", "set", "zeta", "down"),
                lambda: ip("link", "set", "alpha", "down")],
             [("zeta", "DOWN"), ("alpha", "DOWN")], None),
        ]
        harness = Harness("ip", "netns", "exec", NS, HARNESS)
        self.addCleanup(harness.__exit__)
        for what, changes, settled, mac in steps:
            with self.subTest(what):
                for change in changes:
                    change()
                for name, state in settled:
                    wait_for_state(name, state)
                self.assertEqual(harness.call("control_info"),
                                 {"ok": {"frame": False, "input": False, "power": False,
                                         "run": True, "mac": mac}})
        self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    if os.geteuid() != 0 or subprocess.run(["ip", "netns", "list"],
                                           capture_output=True).returncode != 0:
        print("skipped: network namespaces need root")
        sys.exit(77)
    unittest.main(verbosity=2)
