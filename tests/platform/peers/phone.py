"""The phone's side of the mDNS tests: python3-zeroconf, an mDNS/DNS-SD implementation of its
own, browsing "_vellumtide._tcp.local." and answering commands, one JSON line each way.

Out: {"ready": true}; {"event": "added"|"removed"|"updated", "name": ..., "clock": ns} for
every change the browser sees (clock: CLOCK_MONOTONIC, comparable across namespaces).
In:  {"resolve": name, "timeout": ms} -> {"resolved": name, "port", "server", "txt", "ipv4",
     "clock"} or {"unresolved": name}
     {"register": name, "server": host, "port": n} -> {"registered": name} once announced.
"""

import json
import socket
import sys
import threading
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, ServiceStateChange, Zeroconf

TYPE = "_vellumtide._tcp.local."
lock = threading.Lock()


def say(message):
    with lock:
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()


def main():
    zc = Zeroconf(ip_version=IPVersion.V4Only)

    def on_change(zeroconf, service_type, name, state_change):
        kind = {ServiceStateChange.Added: "added", ServiceStateChange.Removed: "removed",
                ServiceStateChange.Updated: "updated"}[state_change]
        say({"event": kind, "name": name, "clock": time.monotonic_ns()})

    browser = ServiceBrowser(zc, TYPE, handlers=[on_change])
    say({"ready": True})
    for line in sys.stdin:
        command = json.loads(line)
        if "resolve" in command:
            name = command["resolve"]
            info = ServiceInfo(TYPE, name)
            if info.request(zc, command.get("timeout", 3000)) and info.server:
                say({"resolved": name, "port": info.port, "server": info.server,
                     "txt": {k.decode(): (v or b"").decode() for k, v in info.properties.items()},
                     "ipv4": sorted(socket.inet_ntoa(a) for a in info.addresses),
                     "clock": time.monotonic_ns()})
            else:
                say({"unresolved": name})
        elif "register" in command:
            info = ServiceInfo(TYPE, command["register"], port=command["port"],
                               properties={"id": "phone"}, server=command["server"],
                               addresses=[socket.inet_aton("10.77.0.2")])
            zc.register_service(info)
            say({"registered": command["register"]})
    browser.cancel()
    zc.close()


if __name__ == "__main__":
    main()
