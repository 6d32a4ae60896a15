#!/usr/bin/env python3
"""Stands in for llama-server in the engine's tests. Records how it was started in
invocation.json in its working folder, then behaves as the model file tells it:
  healthy-after SECONDS   /health answers 503, then 200 once SECONDS have passed
  exit                    prints lines (some blank) and exits with status 1
  never                   /health answers 503 for ever
With STAND_IN_READY_FD set, it writes "listening" to that descriptor once it listens."""

import http.server
import json
import os
import sys
import time

args = sys.argv[1:]
with open("invocation.json", "w") as f:
    json.dump({"argv": args, "cwd": os.getcwd(), "pid": os.getpid(),
               "stdin": os.readlink("/proc/self/fd/0")}, f)
model = args[args.index("-m") + 1]
port = int(args[args.index("--port") + 1])
mode = open(model).read().split()
print("stand-in starting", flush=True)
print("to standard error", file=sys.stderr, flush=True)

if mode[0] == "exit":
    for i in range(1, 9):
        print(f"line {i}")
        print("   ")
    print("", flush=True)
    sys.exit(1)

ready_at = time.monotonic() + (float(mode[1]) if mode[0] == "healthy-after" else 1e9)


class Health(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/health" and time.monotonic() >= ready_at
        body = b'{"status":"ok"}' if ok else b'{"status":"loading"}'
        self.send_response(200 if ok else 503)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *a):
        pass


server = http.server.HTTPServer(("127.0.0.1", port), Health)
# A test that must know when the server listens passes a pipe's writing end here.
if os.environ.get("STAND_IN_READY_FD"):
    os.write(int(os.environ["STAND_IN_READY_FD"]), b"listening\n")
server.serve_forever()
