"""A soak run of the mail sockets through the headless harness: two hundred connections to
scripted servers on loopback that echo, never read, close at once or talk and then close, with
writes (16 MB of them to a server that never reads, each round), closes and connections left
for the server to end. Bounded: 4 rounds of 50. Afterwards
every call has answered, every channel has had at most one "end" and nothing after it, no socket
is left open and the harness's memory is back near where it was after the first round."""

import base64
import itertools
import os
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import Harness, resident  # noqa: E402
import mail_lab  # noqa: E402

HARNESS = None
ROUNDS, PER_ROUND = 4, 50
CLOSED = "The connection has closed."
ASAN = "quarantine_size_mb=16"
MEMORY_BOUND = 48 * 1024 * 1024
BLOCK = base64.b64encode(os.urandom(65536)).decode()
# 16 MB to one server that never reads, each round: more than the sockets' buffers hold, so a
# write is left waiting until the stall limit (1.5 s here) or a close ends it.
BIG = base64.b64encode(b"b" * (1 << 20)).decode()


def echo(conn, server):
    while chunk := conn.recv(65536):
        conn.sendall(chunk)


def never_reads(conn, server):
    server.release.wait(timeout=120)


def close_at_once(conn, server):
    pass


def talks_then_closes(conn, server):
    conn.sendall(b"* " + b"x" * 65536 + b"\r\n")


SCRIPTS = [echo, never_reads, close_at_once, talks_then_closes]


def established_to(address, port):
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( dport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    return len([line for line in out.splitlines() if f"{address}:{port}" in line])


class Soak(unittest.TestCase):
    def test_every_call_answers_every_end_comes_once_and_nothing_is_left(self):
        servers = []
        for n, script in enumerate(SCRIPTS):
            address = mail_lab.loopback_address(20 + n)
            release = threading.Event()

            def run(conn, server, script=script, release=release):
                server.release = release
                script(conn, server)

            server = mail_lab.ScriptServer(address, 1143, run)
            server.release = release
            server.address = address
            servers.append(server)
            self.addCleanup(server.close)
            self.addCleanup(server.release.set)
        env_before = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = (env_before + ":" if env_before else "") + ASAN
        try:
            h = Harness(HARNESS, "--mail-stall-ms", "1500")
        finally:
            if env_before is None:
                del os.environ["ASAN_OPTIONS"]
            else:
                os.environ["ASAN_OPTIONS"] = env_before
        channels = itertools.count(1)
        began = time.monotonic()
        opened, warm = [], None
        try:
            for r in range(ROUNDS):
                calls = []
                for i in range(PER_ROUND):
                    server = servers[i % len(servers)]
                    channel = next(channels)
                    calls.append((channel, h.send("mail_socket_open", {
                        "host": server.address, "port": 1143, "tls": False,
                        "onEvent": {"$channel": channel}})))
                ids = []
                for channel, call in calls:
                    answer = h.wait(call)
                    self.assertIn("ok", answer)
                    ids.append((answer["ok"], channel))
                opened += ids
                writes = [h.send("mail_socket_write", {"id": id, "b64": BLOCK})
                          for id, _ in ids for _ in range(4)]
                writes += [h.send("mail_socket_write", {"id": ids[1][0], "b64": BIG})
                           for _ in range(16)]
                closes = [h.send("mail_socket_close", {"id": id}) for id, _ in ids[::3]]
                for call in writes:
                    answer = h.wait(call)
                    self.assertTrue(answer == {"ok": None} or "err" in answer, answer)
                for call in closes:
                    self.assertEqual(h.wait(call), {"ok": None})
                if r == 0:
                    warm = resident(h.proc.pid)
            for id, _ in opened:
                self.assertEqual(h.call("mail_socket_close", {"id": id}), {"ok": None})
            for server in servers:
                server.release.set()
            deadline = time.monotonic() + 60
            while any(established_to(s.address, 1143) for s in servers):
                self.assertLess(time.monotonic(), deadline, "sockets left open")
                time.sleep(0.05)  # polls the kernel's table: no event tells us a socket has gone
            for id, channel in opened:
                messages = h.messages.get(channel, [])
                ends = [i for i, m in enumerate(messages) if m["type"] == "end"]
                self.assertLessEqual(len(ends), 1, messages[-3:])
                if ends:
                    self.assertEqual(ends[0], len(messages) - 1)
                self.assertEqual(h.call("mail_socket_write", {"id": id, "b64": "AA=="}),
                                 {"err": CLOSED})
            after = resident(h.proc.pid)
            print(f"{len(opened)} connections opened and closed in "
                  f"{time.monotonic() - began:.1f} s; resident memory after round one "
                  f"{warm / 1e6:.0f} MB, at the end {after / 1e6:.0f} MB", file=sys.stderr)
            self.assertLess(after - warm, MEMORY_BOUND)
        finally:
            self.assertEqual(h.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
