"""system_info through the headless harness, checked against this machine's own tools and files:
nproc, /proc/meminfo, /proc/uptime, df and the kernel's names."""

import json
import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness_driver  # noqa: E402

HARNESS = None
KEYS = ["os", "host", "arch", "cpu", "cores", "threads", "memory", "memoryFree", "disks", "gpus",
        "uptime"]
TOOL_PATIENCE = 60


def uptime_now():
    with open("/proc/uptime") as f:
        return int(float(f.read().split()[0]))


def mem_total():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no MemTotal in /proc/meminfo")


def tool(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True,
                          timeout=TOOL_PATIENCE).stdout


def df_sizes():
    """Mount point -> size in bytes of every mount df lists (bind mounts included)."""
    sizes = {}
    for line in tool("df", "-a", "-B1", "--output=size,target").splitlines()[1:]:
        size, target = line.strip().split(None, 1)
        if size.isdigit():
            sizes[target] = int(size)
    return sizes


def system_info():
    before = uptime_now()
    out = harness_driver.run(HARNESS, [{"id": 1, "cmd": "system_info", "window": "main"}])
    after = uptime_now()
    answers = [line for line in out if line.get("id") == 1]
    assert len(answers) == 1 and "ok" in answers[0], answers
    return answers[0]["ok"], before, after


class SystemInfo(unittest.TestCase):
    def test_live_values_match_the_machine(self):
        info, before, after = system_info()
        self.assertEqual(list(info), KEYS)
        self.assertEqual(info["threads"], int(tool("getconf", "_NPROCESSORS_ONLN").strip()))
        self.assertLessEqual(int(tool("nproc").strip()), info["threads"])
        self.assertEqual(info["memory"], mem_total())
        self.assertLessEqual(info["memoryFree"], info["memory"])
        self.assertGreaterEqual(info["uptime"], before)
        self.assertLessEqual(info["uptime"], after)
        self.assertEqual(info["host"], socket.gethostname() or None)
        machine = os.uname().machine
        self.assertEqual(info["arch"], {"x86_64": "x86_64", "aarch64": "arm64"}.get(machine,
                                                                                      info["arch"]))
        self.assertEqual(info["cpu"], info["cpu"].strip())
        if info["cores"] is not None:
            self.assertGreaterEqual(info["cores"], 1)
            self.assertLessEqual(info["cores"], info["threads"])
        with open("/etc/os-release") as f:
            if any(line.startswith("PRETTY_NAME=") for line in f):
                self.assertNotEqual(info["os"], "Linux")

    def test_disks_are_the_mounts_df_measures(self):
        info, _, _ = system_info()
        sizes = df_sizes()
        for disk in info["disks"]:
            self.assertEqual(list(disk), ["name", "mount", "total", "free", "removable"])
            self.assertIn(disk["mount"], sizes)
            self.assertEqual(disk["total"], sizes[disk["mount"]], disk["mount"])
            self.assertLessEqual(disk["free"], disk["total"])
        # The root file system, when it sits on a disk of this machine, is listed.
        source = tool("findmnt", "-n", "-o", "SOURCE", "/").strip()
        name = os.path.basename(os.path.realpath(source)) if source.startswith("/dev/") else ""
        if name and os.path.exists(f"/sys/class/block/{name}") and not name.startswith(
                ("loop", "ram", "zram", "nbd", "sr")):
            self.assertIn("/", [disk["mount"] for disk in info["disks"]])

    def test_gpus_are_pci_display_adapters(self):
        info, _, _ = system_info()
        displays = 0
        root = "/sys/bus/pci/devices"
        for address in sorted(os.listdir(root)) if os.path.isdir(root) else []:
            with open(os.path.join(root, address, "class")) as f:
                displays += f.read().startswith("0x03")
        self.assertLessEqual(len(info["gpus"]), displays)
        for gpu in info["gpus"]:
            self.assertEqual(list(gpu), ["name", "memory", "vendor"])
            self.assertNotIn("llvmpipe", gpu["name"].lower())
        self.assertEqual(len({gpu["name"] for gpu in info["gpus"]}), len(info["gpus"]))

    def test_compact_answer_in_key_order(self):
        done = harness_driver.run_raw(HARNESS, ['{"id":"s","cmd":"system_info","args":{}}'])
        self.assertTrue(done.stdout.startswith('{"id":"s","ok":{"os":'), done.stdout)
        answer = json.loads(done.stdout)
        self.assertEqual(list(answer["ok"]), KEYS)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
