"""A phone on the home network finding the computer as the phone app does: python3-zeroconf
browses "_vellumtide._tcp", resolves the instance named after the short id, checks its TXT id,
then hands the address and port it resolved to the `ws` echo client (echo_client.js), whose
output is this program's. Every wait has a deadline.

usage: find_and_echo.py <echo_client.js> <whole id> <text>...
"""

import os
import socket
import sys
import threading
import time

from zeroconf import IPVersion, ServiceBrowser, ServiceInfo, Zeroconf

TYPE = "_vellumtide._tcp.local."
PATIENCE = 30


def main():
    client, whole_id, *texts = sys.argv[1:]
    wanted = f"Vellumtide {whole_id[:8]}.{TYPE}"
    zc = Zeroconf(ip_version=IPVersion.V4Only)
    seen = threading.Event()

    def on_change(zeroconf, service_type, name, state_change):
        if name == wanted:
            seen.set()

    browser = ServiceBrowser(zc, TYPE, handlers=[on_change])
    deadline = time.monotonic() + PATIENCE
    resolved = None
    if seen.wait(PATIENCE):
        while resolved is None and time.monotonic() < deadline:
            info = ServiceInfo(TYPE, wanted)
            if info.request(zc, 3000) and info.server and info.addresses:
                resolved = info
    browser.cancel()
    zc.close()
    if resolved is None:
        print(f"{wanted} was not found and resolved within {PATIENCE} s", file=sys.stderr)
        return 1
    txt = {k.decode(): (v or b"").decode() for k, v in resolved.properties.items()}
    if txt.get("id") != whole_id or resolved.server != f"vellumtide-{whole_id[:8]}.local.":
        print(f"resolved {resolved.server} with {txt}", file=sys.stderr)
        return 1
    address = socket.inet_ntoa(resolved.addresses[0])
    os.execvp("node", ["node", client, f"ws://{address}:{resolved.port}/phone", *texts])


if __name__ == "__main__":
    sys.exit(main())
