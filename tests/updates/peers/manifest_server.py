#!/usr/bin/env python3
"""A web-app origin on loopback for the release check's tests.

usage: manifest_server.py ROOT
Serves the files under ROOT at their paths (404 for others; a file named <path>.status holds a
status to answer instead, <path>.location an address to redirect to with 302). Prints "port <n>" once it listens, then one line
"GET <path> accept=<accept>" per request, flushed, so a test can see which requests came. Ends
when its parent kills it.
"""
import http.server
import os
import sys

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print(f"GET {self.path} accept={self.headers.get('accept')}", flush=True)
        local = os.path.join(ROOT, self.path.lstrip("/"))
        status, body = 404, b"not here"
        location = None
        if os.path.isfile(local + ".location"):
            with open(local + ".location") as f:
                status, location = 302, f.read()
        elif os.path.isfile(local + ".status"):
            with open(local + ".status") as f:
                status = int(f.read())
        elif os.path.isfile(local):
            with open(local, "rb") as f:
                status, body = 200, f.read()
        self.send_response(status)
        if location:
            self.send_header("location", location)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"port {server.server_address[1]}", flush=True)
server.serve_forever()
