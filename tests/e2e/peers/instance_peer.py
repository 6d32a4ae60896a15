"""Stands where the running Vellumtide would: holds the single-instance lock in FOLDER and
listens on the socket beside it. Prints "ready" once it listens, then one JSON line {"got": text}
for each command line handed to it, answering "ok"; with --silent it takes connections but never
reads or answers, as a hung instance would. Ends when its standard input closes.

Started as root; with --as UID:GID it becomes that user after taking the lock and binding the
socket and before listening, so whoever connects sees that user as the listener.

usage: instance_peer.py FOLDER [--as UID:GID] [--silent]"""

import argparse
import fcntl
import json
import os
import select
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--as", dest="user")
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()

    lock = os.open(os.path.join(args.folder, "instance.lock"), os.O_RDWR | os.O_CREAT, 0o600)
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(os.path.join(args.folder, "instance.sock"))
    if args.user:
        uid, gid = (int(n) for n in args.user.split(":"))
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    listener.listen(8)
    print("ready", flush=True)

    held = []
    while True:
        readable, _, _ = select.select([listener, sys.stdin], [], [])
        if sys.stdin in readable and not sys.stdin.readline():
            return
        if listener not in readable:
            continue
        connection, _ = listener.accept()
        if args.silent:
            held.append(connection)
            continue
        connection.settimeout(30)
        data = b""
        while chunk := connection.recv(65536):
            data += chunk
        print(json.dumps({"got": data.decode("utf-8", "replace")}), flush=True)
        connection.sendall(b"ok")
        connection.close()


if __name__ == "__main__":
    main()
