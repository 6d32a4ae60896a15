#!/usr/bin/env python3
"""A release served the way the maker serves one, for the real program's end-to-end test: nginx
over HTTPS on loopback with a test certificate authority, test keys made by the maker's tool and
minisign, a small bundle of version 1.7.0 with its feed (latest.json) and its signed release
manifest.

usage: release_lab.py SOURCE_DIR FOLDER
Prints one JSON line {"ca", "feed", "origin", "updateKey", "releaseKeys": [mldsa65, ed25519,
context]} once everything is served ({"error": why} when it cannot start), then serves until its
standard input closes."""

import base64
import io
import json
import os
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "engine", "peers"))
import https_peer  # noqa: E402

CONTEXT = "vellumtide-test-ctx-1"


def main(source, folder):
    os.makedirs(folder, exist_ok=True)
    tool = ["node", os.path.join(source, "tools", "release", "release.mjs")]
    env = dict(os.environ, VELLUMTIDE_RELEASE_PASSPHRASE="test passphrase, not a secret")
    quiet = {"check": True, "capture_output": True, "env": env}
    peer = https_peer.Peer(os.path.join(folder, "origin"))
    try:
        keys = os.path.join(folder, "keys")
        subprocess.run([*tool, "keys", "--out", keys], **quiet)
        with open(os.path.join(keys, "release-keys.public.json")) as f:
            public = json.load(f)
        pub, sec = os.path.join(keys, "minisign.pub"), os.path.join(keys, "minisign.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], **quiet)
        with open(pub, "rb") as f:
            update_key = base64.b64encode(f.read()).decode()

        bundle = os.path.join(folder, "vellumtide-1.7.0-linux-x86_64.tar.gz")
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz") as tar:
            data = b"#!/bin/sh\n"
            info = tarfile.TarInfo("vellumtide-1.7.0/vellumtide")
            info.size, info.mode = len(data), 0o755
            tar.addfile(info, io.BytesIO(data))
        with open(bundle, "wb") as f:
            f.write(buf.getvalue())
        url = f"{peer.origin}/download/{os.path.basename(bundle)}"
        peer.put(f"download/{os.path.basename(bundle)}", buf.getvalue())
        feed, manifest = os.path.join(folder, "latest.json"), os.path.join(folder, "1.7.0.json")
        subprocess.run([*tool, "feed", "--version", "1.7.0", "--url", url, "--bundle", bundle,
                        "--minisign-key", sec, "--out", feed], **quiet)
        subprocess.run([*tool, "manifest", "--keys", keys, "--context", CONTEXT, "--version",
                        "1.7.0", "--bundle", bundle, "--url", url, "--out", manifest], **quiet)
        for path, served in ((feed, "download/latest.json"),
                             (manifest, "releases/desktop/1.7.0.json")):
            with open(path, "rb") as f:
                peer.put(served, f.read())
        print(json.dumps({"ca": peer.ca, "feed": f"{peer.origin}/download/latest.json",
                          "origin": peer.origin, "updateKey": update_key,
                          "releaseKeys": [public["mldsa65"], public["ed25519"], CONTEXT]}),
              flush=True)
        sys.stdin.read()
    finally:
        peer.stop()


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except (https_peer.PeerUnavailable, subprocess.CalledProcessError, OSError) as e:
        said = getattr(e, "stderr", b"") or b""
        print(json.dumps({"error": f"{e} {said.decode(errors='replace')}"}), flush=True)
        sys.exit(1)
