#!/usr/bin/env python3
"""A 50 MB IMAP FETCH through mail_socket_* against `openssl s_client` reading the same FETCH
from the same server, in one run. Both talk IMAP over TLS to one Dovecot on loopback port 993
(a self-signed certificate, accepted on this computer), log in, select, fetch the message and log
out; each side is timed from the start of the connection to the server's close. The host is
driven through the headless harness (the command table and dispatcher the page uses, with JSON
lines instead of the web view), so its figure includes the Base64 and JSON of every event.

    python3 bench/mail_fetch.py build/release/tools/harness/vellumtide-harness [--runs 5]
        [--megabytes 50]

Prints the median of each side and their ratio (host / s_client). Needs root only for Dovecot's
mail user; nothing leaves loopback."""

import argparse
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "mail"))
import mail_lab  # noqa: E402


def session_script():
    return (f"a LOGIN {mail_lab.USER} {mail_lab.PASSWORD}\r\nb SELECT INBOX\r\n"
            "c FETCH 1 BODY[]\r\nd LOGOUT\r\n").encode()


def make_message(size):
    head = ("From: Bea <bea@mail.test>\r\nTo: Ada <ada@mail.test>\r\nSubject: Large\r\n\r\n"
            ).encode()
    line = (b"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab\r\n")
    body = line * ((size - len(head)) // len(line) + 1)
    return head + body[:size - len(head)]


def through_harness(harness, host):
    """Seconds from mail_socket_open to the "end" event, and the bytes received."""
    proc = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    started = time.perf_counter()
    proc.stdin.write(json.dumps({"id": 1, "cmd": "mail_socket_open", "args": {
        "host": host, "port": 993, "tls": True, "onEvent": {"$channel": 7}}}).encode() + b"\n")
    proc.stdin.flush()
    received = 0
    wrote = False
    for raw in proc.stdout:
        line = json.loads(raw)
        if line.get("id") == 1 and not wrote:
            if "ok" not in line:
                raise SystemExit(f"open failed: {line}")
            proc.stdin.write(json.dumps({"id": 2, "cmd": "mail_socket_write", "args": {
                "id": line["ok"], "b64": base64.b64encode(session_script()).decode()}}).encode()
                + b"\n")
            proc.stdin.flush()
            wrote = True
        message = line.get("message")
        if message and message["type"] == "data":
            received += len(message["b64"]) // 4 * 3
        elif message and message["type"] == "end":
            elapsed = time.perf_counter() - started
            break
    proc.stdin.close()
    proc.wait(timeout=60)
    return elapsed, received


def through_s_client(host):
    started = time.perf_counter()
    done = subprocess.run(["openssl", "s_client", "-quiet", "-connect", f"{host}:993"],
                          input=session_script(), stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - started, len(done.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("harness")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=50)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="vt-mail-bench-")
    host = mail_lab.loopback_address(9)
    cert, key = mail_lab.make_certificate(folder, ["mail.test"], [host])
    message = make_message(args.megabytes * 1000 * 1000)
    dovecot = mail_lab.Dovecot(folder, host, cert, key, 0, 993, message_bytes=message)
    ours, peers = [], []
    try:
        for _ in range(args.runs):  # interleaved, so load changes hit both sides alike
            t, n = through_harness(args.harness, host)
            if n < len(message):
                raise SystemExit(f"the host received {n} bytes, less than the message")
            ours.append(t)
            t, n = through_s_client(host)
            if n < len(message):
                raise SystemExit(f"s_client received {n} bytes, less than the message")
            peers.append(t)
    finally:
        dovecot.close()
        shutil.rmtree(folder, ignore_errors=True)
    a, b = statistics.median(ours), statistics.median(peers)
    mb = len(message) / 1e6
    print(f"message {mb:.0f} MB, {args.runs} runs, load {os.getloadavg()[0]:.1f}")
    print(f"mail_socket_* via harness: median {a:.3f} s ({mb / a:.0f} MB/s)")
    print(f"openssl s_client:          median {b:.3f} s ({mb / b:.0f} MB/s)")
    print(f"ratio host / s_client: {a / b:.2f}")


if __name__ == "__main__":
    main()
