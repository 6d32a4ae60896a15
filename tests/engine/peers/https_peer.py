"""A real HTTPS server on loopback for the engine's tests: nginx with a certificate authority
made here (trusted only by the tests, through the --ca-file seam), plus a small TLS server of
our own whose answers drop part-way.

As a program: https_peer.py DIR INFO_FILE  starts both, writes their ports and paths to
INFO_FILE as JSON, serves until standard input closes, then stops nginx. When the peer cannot
start, INFO_FILE holds {"error": why} instead."""

import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time

# How long nginx may take to listen on a loaded machine; only a broken set-up waits this long.
START_PATIENCE = 60


class PeerUnavailable(Exception):
    """A program the peer needs is missing, or nginx did not start; the text says which."""


def require(program):
    if shutil.which(program) is None:
        raise PeerUnavailable(f"{program} is not installed (scripts/setup.sh installs it)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(folder):
    ca_key, ca_pem = f"{folder}/ca.key", f"{folder}/ca.pem"
    key, csr, pem = f"{folder}/server.key", f"{folder}/server.csr", f"{folder}/server.pem"
    ext = f"{folder}/san.ext"
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    quiet = {"check": True, "capture_output": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=Vellumtide test CA", "-keyout", ca_key, "-out", ca_pem],
                   **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", csr], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", pem], **quiet)
    return ca_pem, key, pem


NGINX_CONF = """
{user}
worker_processes 1;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format peer '$request_uri|$http_range|$http_authorization|$http_user_agent|$status|$http_accept';
    access_log {d}/access.log peer;
    client_body_temp_path {d}/tmp/body;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {d}/server.pem;
        ssl_certificate_key {d}/server.key;
        root {d}/www;
        location /status/401/ {{ return 401; }}
        location /status/403/ {{ return 403; }}
        location /status/418/ {{ return 418; }}
        location /redirect-away/ {{ return 302 https://localhost:{port}/echo/; }}
        location /redirect-same/ {{ return 302 https://127.0.0.1:{port}/echo/; }}
        location /echo/ {{ return 200 "[$http_authorization]"; }}
        location /whole/ {{ alias {d}/www/; max_ranges 0; }}
        location /nolength/ {{
            alias {d}/www/;
            sub_filter 'qqqqqqqq' 'qqqqqqqq';
            sub_filter_types *;
            sub_filter_once off;
        }}
        location /slow/ {{ alias {d}/www/; limit_rate 32k; }}
        location ~ ^/to-http/(.*)$ {{ return 302 http://127.0.0.1:{http_port}/$1; }}
    }}
    # The same files over plain http, where a redirect from https must not lead.
    server {{
        listen 127.0.0.1:{http_port};
        root {d}/www;
    }}
}}
"""


class DropHandler(http.server.BaseHTTPRequestHandler):
    """Sends the first half of the file under www and then closes the connection."""

    def do_GET(self):
        path = self.path.split("?")[0]
        name = os.path.join(self.server.www, path.lstrip("/").split("/", 1)[-1])
        with open(name, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def log_message(self, *args):
        pass


class Peer:
    def __init__(self, folder):
        self.folder = folder
        require("nginx")
        require("openssl")
        os.makedirs(f"{folder}/www", exist_ok=True)
        os.makedirs(f"{folder}/tmp", exist_ok=True)
        self.ca, key, pem = make_certificates(folder)
        self.port = free_port()
        self.http_port = free_port()
        with open(f"{folder}/nginx.conf", "w") as f:
            # Workers run as the starting user, so they can read the test's private folders.
            user = "user root;" if os.geteuid() == 0 else ""
            f.write(NGINX_CONF.format(d=folder, port=self.port, http_port=self.http_port,
                                      user=user))
        with open(f"{folder}/nginx.stderr", "wb") as stderr:
            self.nginx = subprocess.Popen(["nginx", "-p", folder, "-c", f"{folder}/nginx.conf"],
                                          stdout=subprocess.DEVNULL, stderr=stderr)
        self._wait_for_nginx()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        self.drop = http.server.ThreadingHTTPServer(("127.0.0.1", 0), DropHandler)
        self.drop.www = f"{folder}/www"
        self.drop.socket = context.wrap_socket(self.drop.socket, server_side=True)
        self.drop_port = self.drop.server_address[1]
        threading.Thread(target=self.drop.serve_forever, daemon=True).start()

    def _wait_for_nginx(self):
        deadline = time.monotonic() + START_PATIENCE
        while True:
            if self.nginx.poll() is not None:
                with open(f"{self.folder}/nginx.stderr", errors="replace") as f:
                    said = f.read().strip()
                raise PeerUnavailable(f"nginx exited with {self.nginx.returncode}: {said}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    self.nginx.kill()
                    self.nginx.wait()
                    raise PeerUnavailable(f"nginx did not listen within {START_PATIENCE} s")
                time.sleep(0.025)

    @property
    def origin(self):
        return f"https://127.0.0.1:{self.port}"

    @property
    def drop_origin(self):
        return f"https://127.0.0.1:{self.drop_port}/drop"

    def put(self, relative, data):
        path = os.path.join(self.folder, "www", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def access_log(self):
        try:
            with open(f"{self.folder}/access.log") as f:
                return [line.rstrip("\n").split("|") for line in f]
        except FileNotFoundError:
            return []

    def stop(self):
        self.drop.shutdown()
        self.drop.server_close()
        self.nginx.terminate()
        self.nginx.wait(timeout=10)


def write_info(path, info):
    with open(path + ".tmp", "w") as f:
        json.dump(info, f)
    os.rename(path + ".tmp", path)


if __name__ == "__main__":
    try:
        peer = Peer(sys.argv[1])
    except PeerUnavailable as e:
        write_info(sys.argv[2], {"error": str(e)})
        sys.exit(1)
    info = {"origin": peer.origin, "port": peer.port, "drop": peer.drop_origin,
            "ca": peer.ca, "www": f"{sys.argv[1]}/www", "log": f"{sys.argv[1]}/access.log"}
    write_info(sys.argv[2], info)
    sys.stdin.read()
    peer.stop()
