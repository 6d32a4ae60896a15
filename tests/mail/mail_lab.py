"""The mail servers of the tests, all the test's own and removed at the end: a self-signed
certificate made by openssl, Dovecot's IMAP in a temporary folder (no system configuration, a
passwd-file user, one message in its inbox), small Python servers with scripted behaviour, and
a network namespace pair for a server at a home-network address.

Fixed ports: the mail ports are fixed by the program (1143 and 1025 on this computer, 143 and 993
elsewhere), so every loopback server listens on an address of its own in 127.0.0.0/8, chosen
from the test's process id. Another program on 127.0.0.1:1143, or a second run of the suite,
does not meet it."""

import json
import os
import queue
import shutil
import socket
import ssl
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SMTP_PEER = os.path.join(HERE, "peers", "smtp_server.js")
# A deadline only a real hang reaches on a loaded 2-core machine (sanitizer builds).
PATIENCE = 60
USER, PASSWORD = "ada", "s3cret-pass"
MESSAGE = ("From: Bea <bea@mail.test>\r\nTo: Ada <ada@mail.test>\r\nSubject: Greetings\r\n"
           "Message-ID: <1@mail.test>\r\n\r\nHello from the test's own mailbox.\r\n")


def loopback_address(n):
    """A loopback address of this test run's own: 127.<a>.<b>.<n>."""
    pid = os.getpid()
    return f"127.{100 + pid % 100}.{(pid // 100) % 250 + 1}.{n}"


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)


def make_certificate(folder, names, addresses):
    """A self-signed certificate and its key for `names` and `addresses`; answers the paths."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    alt = ",".join([f"DNS:{n}" for n in names] + [f"IP:{a}" for a in addresses])
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={names[0]}",
        "-addext", f"subjectAltName={alt}")
    return cert, key


DOVECOT_CONFIG = """base_dir = {dir}/run
state_dir = {dir}/state
log_path = /dev/stderr
info_log_path = /dev/stderr
protocols = imap
listen = {address}
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_dh = </usr/share/dovecot/dh.pem
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = yes
auth_mechanisms = plain
mail_location = maildir:~/Maildir
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {dir}/passwd
}}
userdb {{
  driver = static
  args = uid=65534 gid=65534 home={dir}/mail/%u
}}
service imap-login {{
  inet_listener imap {{
    port = {imap}
  }}
  inet_listener imaps {{
    port = {imaps}
    ssl = yes
  }}
}}
"""


class Dovecot:
    """`dovecot -F` with a configuration of its own, listening on `address` (IMAP on `imap`, IMAP
    over TLS on `imaps`, 0 for none). `prefix` runs it through another program (ip netns exec)."""

    def __init__(self, folder, address, cert, key, imap, imaps=0, prefix=(), message_bytes=None):
        self.dir = os.path.join(folder, f"dovecot-{address}")
        os.makedirs(os.path.join(self.dir, "mail", USER, "Maildir", "new"))
        # The mail user (nobody) and the login processes must reach their folders.
        for path in (folder, self.dir):
            os.chmod(path, 0o755)
        with open(os.path.join(self.dir, "passwd"), "w") as f:
            f.write(f"{USER}:{PASSWORD}::::::\n")
        body = MESSAGE if message_bytes is None else message_bytes
        mode = "w" if isinstance(body, str) else "wb"
        with open(os.path.join(self.dir, "mail", USER, "Maildir", "new", "1.test:2,"), mode) as f:
            f.write(body)
        run("chown", "-R", "65534:65534", os.path.join(self.dir, "mail"))
        config = os.path.join(self.dir, "dovecot.conf")
        with open(config, "w") as f:
            f.write(DOVECOT_CONFIG.format(dir=self.dir, address=address, cert=cert, key=key,
                                          imap=imap, imaps=imaps))
        self.proc = subprocess.Popen([*prefix, "dovecot", "-F", "-c", config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.log = []
        started = queue.Queue()

        def pump():
            for line in self.proc.stderr:
                self.log.append(line.rstrip())
                if "starting up" in line:
                    started.put(True)
            started.put(False)

        threading.Thread(target=pump, daemon=True).start()
        try:
            ok = started.get(timeout=PATIENCE)
        except queue.Empty:
            ok = False
        if not ok:
            self.close()
            raise AssertionError(f"dovecot did not start: {self.log}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=PATIENCE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class SmtpServer:
    """The `smtp-server` peer on `address`:`port`; `received` yields its message lines."""

    def __init__(self, address, port, cert, key):
        self.proc = subprocess.Popen(["node", SMTP_PEER, address, str(port), cert, key],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        first = self.next()
        if first.get("listening") != port:
            raise AssertionError(f"the SMTP peer did not start: {first}")

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def next(self, timeout=PATIENCE):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the SMTP peer said nothing within {timeout} s")
        if line is None:
            raise AssertionError(f"the SMTP peer ended: {self.proc.stderr.read()}")
        return line

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=PATIENCE)


class ScriptServer:
    """A TCP server on `address`:`port` that runs `script(conn, server)` for each connection on
    a thread of its own. `seen` receives what the scripts report (put by the script)."""

    def __init__(self, address, port, script, cert=None, key=None):
        self.sock = socket.create_server((address, port), backlog=8)
        self.script = script
        self.seen = queue.Queue()
        self.tls = None
        if cert:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(cert, key)
        self.threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.threads.append(t)
            t.start()

    def _serve(self, conn):
        try:
            self.script(conn, self)
        except (OSError, ssl.SSLError) as e:
            self.seen.put(("error", str(e)))
        finally:
            conn.close()

    def next_seen(self, timeout=PATIENCE):
        try:
            return self.seen.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"the scripted server reported nothing within {timeout} s")

    def close(self):
        # Wakes the accept() of the accepting thread, which otherwise keeps the port bound.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def read_until(conn, marker, limit=1 << 20):
    """Reads from `conn` until `marker` has arrived; answers everything read."""
    data = b""
    while marker not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise OSError(f"the client closed before {marker!r}; read {data!r}")
        data += chunk
        if len(data) > limit:
            raise OSError("too much before the marker")
    return data


class Namespaces:
    """Two network namespaces joined by a veth pair: the computer's side (10.<n>.0.1/24), where
    the harness runs, and a server's side (10.<n>.0.2/24). Nothing else is in them."""

    def __init__(self):
        tag = f"{os.getpid() % 100000}"
        self.computer, self.server = f"vtmail{tag}c", f"vtmail{tag}s"
        net = 64 + os.getpid() % 128
        self.computer_address, self.server_address = f"10.{net}.0.1", f"10.{net}.0.2"
        made = []
        try:
            for ns in (self.computer, self.server):
                run("ip", "netns", "add", ns)
                made.append(ns)
            run("ip", "link", "add", f"vtml{tag}c", "netns", self.computer, "type", "veth",
                "peer", "name", f"vtml{tag}s", "netns", self.server)
            for ns, interface, address in ((self.computer, f"vtml{tag}c", self.computer_address),
                                           (self.server, f"vtml{tag}s", self.server_address)):
                run("ip", "-n", ns, "link", "set", "lo", "up")
                run("ip", "-n", ns, "addr", "add", f"{address}/24", "dev", interface)
                run("ip", "-n", ns, "link", "set", interface, "up")
        except BaseException:
            for ns in made:
                subprocess.run(["ip", "netns", "del", ns], check=False)
            raise

    def exec_in(self, ns):
        return ("ip", "netns", "exec", ns)

    def close(self):
        for ns in (self.computer, self.server):
            subprocess.run(["ip", "netns", "del", ns], check=False)


def can_make_namespaces():
    return os.geteuid() == 0 and shutil.which("ip") is not None
