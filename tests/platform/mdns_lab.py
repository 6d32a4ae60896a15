"""A small home network made of two network namespaces joined by a veth pair, all of it the
test's own and removed at the end: the computer's side (10.77.0.1/24) with a private system bus
and avahi-daemon, the phone's side (10.77.0.2/24) where an independent mDNS implementation
(python3-zeroconf, tests/platform/peers/phone.py) browses and resolves. No packet leaves the
pair: the namespaces hold only these two interfaces and loopback."""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PHONE = os.path.join(HERE, "peers", "phone.py")
COMPUTER_ADDRESS = "10.77.0.1"
PHONE_ADDRESS = "10.77.0.2"
# A deadline that only a real hang reaches on a loaded 2-core machine (sanitizer builds).
PATIENCE = 30

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=vt-computer
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces={interface}
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes
[reflector]
enable-reflector=no
[rlimits]
"""


def run(*args, check=True):
    return subprocess.run(args, check=check, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)


class Lines:
    """JSON lines read from a child's stdout on a thread of their own, waited for with deadlines."""

    def __init__(self, process, name):
        self.process = process
        self.name = name
        self.queue = queue.Queue()
        self.seen = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.process.stdout:
            line = line.strip()
            if not line:
                continue
            try:
                self.queue.put(json.loads(line))
            except ValueError:
                self.queue.put({"unparsed": line})
        self.queue.put(None)

    def next(self, timeout=PATIENCE):
        try:
            item = self.queue.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"{self.name}: nothing within {timeout} s; saw {self.seen}")
        if item is None:
            raise AssertionError(f"{self.name} ended; saw {self.seen}")
        self.seen.append(item)
        return item

    def until(self, predicate, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{self.name}: not seen within {timeout} s; saw {self.seen}")
            item = self.next(left)
            if predicate(item):
                return item

    def send(self, message):
        self.process.stdin.write(json.dumps(message) + "\n")
        self.process.stdin.flush()


class Lab:
    """The two namespaces, the veth pair, the bus; avahi-daemon on demand."""

    def __init__(self):
        tag = f"{os.getpid() % 100000}"
        self.computer = f"vtmdns{tag}c"
        self.phone = f"vtmdns{tag}p"
        self.computer_if = f"vtm{tag}c"
        self.phone_if = f"vtm{tag}p"
        self.dir = tempfile.mkdtemp(prefix="vt-mdns-")
        self.bus_socket = os.path.join(self.dir, "system_bus_socket")
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={self.bus_socket}")
        self.processes = []  # the bus and the daemons, until close()
        self.children = []  # each test's publishers and phones, until end_children()
        self.bus = None
        self.daemon = None

    def __enter__(self):
        try:
            self._make_network()
            self._start_bus()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _make_network(self):
        run("ip", "netns", "add", self.computer)
        run("ip", "netns", "add", self.phone)
        run("ip", "link", "add", self.computer_if, "netns", self.computer, "type", "veth",
            "peer", "name", self.phone_if, "netns", self.phone)
        for ns, interface, address in ((self.computer, self.computer_if, COMPUTER_ADDRESS),
                                       (self.phone, self.phone_if, PHONE_ADDRESS)):
            run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "-n", ns, "addr", "add", f"{address}/24", "dev", interface)
            run("ip", "-n", ns, "link", "set", interface, "up")
            # Multicast leaves by the pair only, whatever socket asks.
            run("ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", interface)

    def _start_bus(self):
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=self.bus_socket))
        self.bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(self.bus)
        address = self.bus.stdout.readline()  # printed once the bus listens
        if not address.startswith("unix:"):
            raise AssertionError(f"the test's system bus did not start: {address!r}")

    def in_computer(self, *args):
        return ["ip", "netns", "exec", self.computer, *args]

    def start_avahi(self):
        """avahi-daemon on the computer's side, serving the veth only, in a mount namespace of
        its own so its runtime folder and static services are the test's, not the machine's."""
        config = os.path.join(self.dir, "avahi-daemon.conf")
        with open(config, "w") as f:
            f.write(AVAHI_CONFIG.format(interface=self.computer_if))
        script = ("mount -t tmpfs vt-run /run && mkdir /run/avahi-daemon && "
                  "mount -t tmpfs vt-avahi /etc/avahi && "
                  f"exec avahi-daemon -f {config} --no-drop-root --no-chroot --no-rlimits "
                  "--no-proc-title --debug")
        self.daemon = subprocess.Popen(
            self.in_computer("unshare", "--mount", "--propagation", "private", "sh", "-c",
                             script),
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.processes.append(self.daemon)
        self.daemon_log = Lines(_Stderr(self.daemon), "avahi-daemon")
        # Ready when it has established its own host name on the veth.
        self.daemon_log.until(lambda line: "Server startup complete" in line.get("unparsed", ""))
        return self.daemon

    def stop_avahi(self):
        if self.daemon and self.daemon.poll() is None:
            self.daemon.terminate()
            self.daemon.wait(timeout=PATIENCE)
        self.daemon = None

    def advertise(self, program, instance, host, port, txt, extra_env=None):
        """The test program publishing through vt_mdns on the computer's side."""
        env = dict(self.env, **(extra_env or {}))
        process = subprocess.Popen(
            self.in_computer(program, instance, "_vellumtide._tcp", host, str(port),
                             *[f"{k}={v}" for k, v in txt]),
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.children.append(process)
        return Lines(process, f"advertise {instance!r}")

    def start_phone(self):
        process = subprocess.Popen(
            ["ip", "netns", "exec", self.phone, "/usr/bin/python3", PHONE],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.children.append(process)
        phone = Lines(process, "phone")
        phone.until(lambda m: m.get("ready"))
        return phone

    def end_children(self):
        _end(self.children)
        self.children = []

    def close(self):
        self.end_children()
        _end(self.processes)
        self.processes = []
        for ns in (self.computer, self.phone):
            run("ip", "netns", "delete", ns, check=False)
        shutil.rmtree(self.dir, ignore_errors=True)


def _end(processes):
    for process in reversed(processes):
        if process.poll() is None:
            if process.stdin:
                try:
                    process.stdin.close()
                except OSError:
                    pass
            process.terminate()
            try:
                process.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class _Stderr:
    """Lines reads `stdout`; this hands it a process's stderr instead."""

    def __init__(self, process):
        self.stdout = process.stderr
