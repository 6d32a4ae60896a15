"""The phone link of the real program found from another device: the program (its e2e test
binary, under a virtual display) runs on the computer's side of the mDNS lab
(tests/platform/mdns_lab.py: veth pair, private system bus, avahi-daemon) as users run it, a page
answering every frame; on the phone's side python3-zeroconf finds and resolves it and a `ws`
client talks with the page at the address and port it resolved.

usage: test_discovery_program.py <with-display.sh> <lan_e2e_test>
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "platform"))
import mdns_lab  # noqa: E402

FINDER = os.path.join(HERE, "peers", "find_and_echo.py")
TEST = "LanE2E.APhoneOnTheHomeNetworkFindsTheProgramAndTalksWithThePage"


def main(with_display, e2e_test):
    if os.geteuid() != 0:
        print("needs root for network namespaces")
        return 77
    with mdns_lab.Lab() as lab:
        try:
            lab.start_avahi()
            finder = f"ip netns exec {lab.phone} /usr/bin/python3 {FINDER}"
            run = subprocess.run(
                lab.in_computer("env", f"DBUS_SYSTEM_BUS_ADDRESS={lab.env['DBUS_SYSTEM_BUS_ADDRESS']}",
                                f"VT_LAN_PHONE_FINDER={finder}", with_display, e2e_test,
                                f"--gtest_filter={TEST}"),
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        finally:
            lab.end_children()
            lab.close()
    print(run.stdout)
    if run.returncode != 0 or "[  PASSED  ] 1 test" not in run.stdout or "SKIPPED" in run.stdout:
        print(f"the program was not found and used (exit {run.returncode})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
