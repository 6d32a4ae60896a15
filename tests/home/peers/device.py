"""Home devices for the tests, run inside the device side of the test's network namespace pair.

HTTP on 192.168.77.2 ports 80, 8080 and 8123 (text, an echo of the request, a 2 MB text with
invalid UTF-8, a redirect, an authentication challenge, JPEGs of a chosen size, an endless
stream), a port 8081 that accepts connections and never answers, and UDP devices: an SSDP
responder on the multicast group, a wake-on-LAN listener on port 9, a lamp on port 4003 that
answers with a stranger's datagram, an oversized one and two good ones, and an echo on port 4001.

Writes one JSON line per thing it saw ({"ready": true} first, then {"http": path} and
{"udp": port, "from": [host, port], "b64": ...}); ends when its standard input closes."""

import base64
import http.server
import json
import socket
import socketserver
import struct
import sys
import threading

ADDRESS = "192.168.77.2"
STRANGER = "198.51.100.7"  # an address of this side that is not a home-network one
GROUP = "239.255.255.250"
MIB = 1048576

_out_lock = threading.Lock()


def report(**line):
    with _out_lock:
        sys.stdout.write(json.dumps(line) + "\n")
        sys.stdout.flush()


def big_text():
    """2 MB: invalid bytes at the start, and a two-byte character cut by the 1 MiB mark."""
    head = b"ok \xff\xfe "
    fill = b"a" * (MIB - 1 - len(head))
    return head + fill + "\u00e9".encode() + b"b" * (2 * 1000 * 1000 - MIB - 1)


def jpeg(size):
    body = bytearray(b"\xff\xd8\xff\xe0" + bytes(range(256)) * (size // 256 + 1))
    del body[size - 2:]
    return bytes(body + b"\xff\xd9")


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        report(http=self.path, method=self.command)
        if path == "/text":
            self.answer(200, "Hello from the lamp \u2600".encode(), [("Content-Type", "text/plain")])
        elif path == "/echo":
            echo = {"method": self.command, "headers": [[k.lower(), v] for k, v in
                                                        self.headers.items()],
                    "body": body.decode()}
            self.answer(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])
        elif path == "/big":
            self.answer(200, big_text(), [("Content-Type", "text/plain; charset=utf-8")])
        elif path == "/redirect":
            self.answer(302, b"moved", [("Location", f"http://{ADDRESS}/text")])
        elif path == "/challenge":
            value = 'Digest realm="' + "r" * (2000 - 15) + '"'
            self.answer(401, b"who are you?", [("WWW-Authenticate", value)])
        elif path == "/jpeg":
            self.answer(200, jpeg(int(query)), [("Content-Type", " Image/JPEG ")])
        elif path == "/stream":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            block = b"x" * 65536
            try:
                while True:
                    self.wfile.write(block)
            except OSError:
                pass
        else:
            self.answer(404, b"no such thing")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve_http(port):
    server = Server((ADDRESS, port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def udp_socket(port, group=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    if group:
        membership = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton(ADDRESS))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    return s


def serve_udp(port, answer, group=None):
    s = udp_socket(port, group)

    def loop():
        while True:
            data, sender = s.recvfrom(65536)
            report(udp=port, **{"from": list(sender)}, b64=base64.b64encode(data).decode())
            answer(s, data, sender)

    threading.Thread(target=loop, daemon=True).start()


def ssdp(s, data, sender):
    if data.startswith(b"M-SEARCH"):
        s.sendto(b"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n"
                 b"LOCATION: http://192.168.77.2/desc.xml\r\n\r\n", sender)


def lamp(s, data, sender):
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind((STRANGER, 0))
    stranger.sendto(b"from a stranger", sender)
    stranger.close()
    s.sendto(b"L" * 9000, sender)
    s.sendto(b"b" * 8192, sender)
    s.sendto(b"ok:" + data, sender)


def echo(s, data, sender):
    s.sendto(b"echo:" + data, sender)


def main():
    for port in (80, 8080, 8123):
        serve_http(port)
    silent = socket.socket()
    silent.bind((ADDRESS, 8081))
    silent.listen(16)  # never accepted: connections complete and then hear nothing
    serve_udp(1900, ssdp, GROUP)
    serve_udp(9, lambda *a: None)
    serve_udp(4003, lamp)
    serve_udp(4001, echo)
    report(ready=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
