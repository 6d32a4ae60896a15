"""The mail sockets through the headless harness, against real servers: Dovecot's IMAP and the
`smtp-server` peer on loopback, Dovecot at a home-network address inside a network namespace
pair of the test's own, and small scripted servers for the hostile cases."""

import base64
import itertools
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import Harness  # noqa: E402
import mail_lab  # noqa: E402
from mail_lab import PASSWORD, USER, loopback_address, read_until  # noqa: E402

HARNESS = None
CLOSED = "The connection has closed."
# What OpenSSL 3 says when the certificate is not one the system trusts.
UNTRUSTED = "certificate verify failed (SSL routines): self-signed certificate"
CHANNELS = itertools.count(100)

LAB = {}


def setUpModule():
    folder = tempfile.mkdtemp(prefix="vt-mail-")
    LAB["dir"] = folder
    imap_host, smtp_host = loopback_address(1), loopback_address(2)
    LAB["imap"], LAB["smtp"], LAB["script"] = imap_host, smtp_host, loopback_address(3)
    LAB["cert"], LAB["key"] = mail_lab.make_certificate(folder, ["mail.test"],
                                                        [imap_host, smtp_host])
    LAB["dovecot"] = mail_lab.Dovecot(folder, imap_host, LAB["cert"], LAB["key"], 1143, 993)
    LAB["harness"] = Harness(HARNESS)


def tearDownModule():
    try:
        # Connections some tests leave open end with the harness, which still exits cleanly.
        if "harness" in LAB and LAB["harness"].close() != 0:
            raise AssertionError("the harness did not exit with status 0")
    finally:
        if "dovecot" in LAB:
            LAB["dovecot"].close()
        shutil.rmtree(LAB["dir"], ignore_errors=True)


class Session:
    """One mail_socket_open and what its channel received."""

    def __init__(self, harness, host, port, tls=False):
        self.h = harness
        self.channel = next(CHANNELS)
        self.answer = harness.call("mail_socket_open", {
            "host": host, "port": port, "tls": tls, "onEvent": {"$channel": self.channel}})
        self.id = self.answer.get("ok")

    def messages(self):
        return list(self.h.messages.get(self.channel, []))

    def chunks(self):
        return [base64.b64decode(m["b64"]) for m in self.messages() if m["type"] == "data"]

    def data(self):
        return b"".join(self.chunks())

    def wait_data(self, marker):
        self.h.wait_until(lambda: marker in self.data(), f"{marker!r} on channel {self.channel}")
        return self.data()

    def wait_end(self):
        ends = self.h.wait_until(
            lambda: [m for m in self.messages() if m["type"] == "end"],
            f"end on channel {self.channel}")
        return ends[0]["error"]

    def write(self, data, id=None):
        b64 = base64.b64encode(data if isinstance(data, bytes) else data.encode()).decode()
        return self.h.call("mail_socket_write", {"id": self.id if id is None else id, "b64": b64})

    def command(self, line, marker):
        """Writes one protocol line and waits for `marker` after what was there before."""
        before = len(self.data())
        self.test_ok(self.write(line + "\r\n"))
        self.h.wait_until(lambda: marker in self.data()[before:], f"{marker!r} after {line!r}")
        return self.data()[before:]

    def starttls(self):
        return self.h.call("mail_socket_starttls", {"id": self.id})

    def close(self):
        return self.h.call("mail_socket_close", {"id": self.id})

    @staticmethod
    def test_ok(answer):
        if answer != {"ok": None}:
            raise AssertionError(f"expected success, got {answer}")


class Checks(unittest.TestCase):
    """Every refusal before the network, with its exact text, beside names that pass."""

    REFUSED = [
        ("mail example.com", 143, '"mail example.com" is not a server\'s name.'),
        ("ada@example.com", 25, '"ada@example.com" is not a server\'s name.'),
        ("a" * 254, 143, f'"{"a" * 254}" is not a server\'s name.'),
        ("", 993, '"" is not a server\'s name.'),
        ("imap.example.com/inbox", 993, '"imap.example.com/inbox" is not a server\'s name.'),
        ("imap\texample.com", 993, '"imap\texample.com" is not a server\'s name.'),
        ("imap\u00a0example.com", 993, '"imap\u00a0example.com" is not a server\'s name.'),
        ("imap\u3000example.com", 587, '"imap\u3000example.com" is not a server\'s name.'),
        ("imap.example.com\u2028", 465, '"imap.example.com\u2028" is not a server\'s name.'),
        ("a" * 253, 25, "Port 25 is not a mail port."),
        ("imap.example.com", 25, "Port 25 is not a mail port."),
        ("imap.example.com", 1143, "Port 1143 is not a mail port."),
        ("imap.example.com", 1025, "Port 1025 is not a mail port."),
        ("10.0.0.5", 1143, "Port 1143 is not a mail port."),
        ("localhost.example.com", 1025, "Port 1025 is not a mail port."),
        ("::2", 1143, "Port 1143 is not a mail port."),
        ("[::1]", 1143, "Port 1143 is not a mail port."),
        ("127.0.0.1", 0, "Port 0 is not a mail port."),
        ("127.0.0.1", 65535, "Port 65535 is not a mail port."),
    ]

    def test_bad_hosts_and_ports_fail_before_the_network(self):
        h = LAB["harness"]
        for host, port, text in self.REFUSED:
            with self.subTest(host=host[:40], port=port):
                self.assertEqual(Session(h, host, port).answer, {"err": text})

    def test_this_computer_passes_the_checks_for_the_bridge_ports(self):
        # Nothing of ours listens there, so these reach the connect step, which either fails
        # as a connect failure or (if something of the machine's listens) opens.
        h = LAB["harness"]
        for host, port in (("LOCALHOST", 1143), ("127.0.0.2", 1143), ("::1", 1025),
                           ("localhost", 1025)):
            with self.subTest(host=host, port=port):
                answer = Session(h, host, port).answer
                if "ok" in answer:
                    h.call("mail_socket_close", {"id": answer["ok"]})
                else:
                    self.assertTrue(answer["err"].startswith(f"Could not reach {host}: "),
                                    answer)
                    self.assertNotIn("not a mail port", answer["err"])

    def test_arguments_of_the_wrong_type_are_the_bridges(self):
        h = LAB["harness"]
        self.assertEqual(
            h.call("mail_socket_open", {"host": "imap.example.com", "port": 70000, "tls": False,
                                        "onEvent": {"$channel": 1}}),
            {"err": "invalid args `port` for command `mail_socket_open`: invalid value: "
                    "integer `70000`, expected u16"})

    BAD_BASE64 = [
        ("abc", "Invalid Base64: the length 3 is not a multiple of 4."),
        ("ab c", "Invalid Base64: the byte 32 at offset 2 is not in the alphabet."),
        ("YQ==YQ==", "Invalid Base64: padding at offset 2."),
        ("YR==", "Invalid Base64: stray bits before the padding."),
        ("Y===", "Invalid Base64: padding at offset 1."),
        ("YWJj-A==", "Invalid Base64: the byte 45 at offset 4 is not in the alphabet."),
    ]

    def test_writes_decode_first_then_find_the_connection(self):
        h = LAB["harness"]
        for b64, text in self.BAD_BASE64:
            with self.subTest(b64=b64):
                self.assertEqual(h.call("mail_socket_write", {"id": 999999, "b64": b64}),
                                 {"err": text})
        for b64 in ("", "YWJj"):
            self.assertEqual(h.call("mail_socket_write", {"id": 999999, "b64": b64}),
                             {"err": CLOSED})
        self.assertEqual(h.call("mail_socket_starttls", {"id": 999999}), {"err": CLOSED})

    def test_closing_an_id_never_issued_answers_null(self):
        h = LAB["harness"]
        self.assertEqual(h.call("mail_socket_close", {"id": 4000000000}), {"ok": None})
        self.assertEqual(h.call("mail_socket_write", {"id": 4000000000, "b64": "YQ=="}),
                         {"err": CLOSED})

    def test_a_server_that_never_takes_the_connection_did_not_answer(self):
        # A listener whose accept queue is full drops new connection requests: the connect
        # hangs until the limit, shortened here through the harness's seam.
        address = loopback_address(4)
        listener = socket.create_server((address, 1143), backlog=0)
        fillers = []
        harness = Harness(HARNESS, "--mail-connect-limit-ms", "1500")
        try:
            for _ in range(2):
                s = socket.socket()
                s.setblocking(False)
                s.connect_ex((address, 1143))
                fillers.append(s)
            self.assertEqual(Session(harness, address, 1143).answer,
                             {"err": f"{address} did not answer."})
        finally:
            self.assertEqual(harness.close(), 0)
            for s in fillers:
                s.close()
            listener.close()


class Imap(unittest.TestCase):
    def test_a_session_through_starttls_login_select_and_fetch(self):
        h = LAB["harness"]
        s = Session(h, LAB["imap"], 1143)
        self.assertIsInstance(s.id, int)
        self.assertIn(b"STARTTLS", s.wait_data(b"\r\n"))
        self.assertIn(b"a OK", s.command("a STARTTLS", b"a OK"))
        self.assertEqual(s.starttls(), {"ok": None})
        # A second upgrade is refused and the connection stays usable.
        self.assertEqual(s.starttls(), {"err": "The connection is already secure."})
        self.assertIn(b"b OK", s.command(f"b LOGIN {USER} {PASSWORD}", b"b OK"))
        selected = s.command("c SELECT INBOX", b"c OK")
        self.assertIn(b"* 1 EXISTS", selected)
        fetched = s.command("d FETCH 1 BODY[]", b"d OK")
        self.assertIn(mail_lab.MESSAGE.encode(), fetched)
        self.assertIn(b"* BYE", s.command("e LOGOUT", b"e OK"))
        self.assertIsNone(s.wait_end())
        # Every read is one event of 1 to 16,384 bytes, and one end closes the channel.
        self.assertTrue(all(1 <= len(c) <= 16384 for c in s.chunks()))
        self.assertEqual([m["type"] for m in s.messages()][-1], "end")
        self.assertEqual(s.write("f NOOP\r\n"), {"err": CLOSED})
        self.assertEqual(s.starttls(), {"err": CLOSED})
        self.assertEqual(s.close(), {"ok": None})
        self.assertEqual(s.write("f NOOP\r\n"), {"err": CLOSED})
        self.assertEqual(sum(m["type"] == "end" for m in s.messages()), 1)

    def test_tls_from_the_first_byte_to_a_self_signed_server_on_this_computer(self):
        h = LAB["harness"]
        s = Session(h, LAB["imap"], 993, tls=True)
        self.assertIsInstance(s.id, int, s.answer)
        self.assertIn(b"* OK", s.wait_data(b"\r\n"))
        self.assertEqual(s.starttls(), {"err": "The connection is already secure."})
        self.assertIn(b"a OK", s.command("a NOOP", b"a OK"))
        self.assertEqual(s.close(), {"ok": None})


@unittest.skipUnless(os.path.isdir(os.path.join(HERE, "..", "..", "peers", "node_modules",
                                                "smtp-server")), "npm ci in tests/peers first")
class Smtp(unittest.TestCase):
    def test_submission_through_starttls(self):
        server = mail_lab.SmtpServer(LAB["smtp"], 1025, LAB["cert"], LAB["key"])
        try:
            s = Session(LAB["harness"], LAB["smtp"], 1025)
            self.assertIn(b"220 ", s.wait_data(b"\r\n"))
            self.assertIn(b"STARTTLS", s.command("EHLO client.test", b"250 "))
            self.assertIn(b"220 ", s.command("STARTTLS", b"220 "))
            self.assertEqual(s.starttls(), {"ok": None})
            s.command("EHLO client.test", b"250 ")
            s.command("MAIL FROM:<ada@mail.test>", b"250 ")
            s.command("RCPT TO:<bea@mail.test>", b"250 ")
            s.command("DATA", b"354 ")
            s.command(mail_lab.MESSAGE + ".", b"250 ")
            self.assertEqual(server.next(), {"from": "ada@mail.test", "to": ["bea@mail.test"],
                                             "size": len(mail_lab.MESSAGE), "secure": True})
            s.command("QUIT", b"221 ")
            self.assertIsNone(s.wait_end())
        finally:
            server.close()


def close_at_once(conn, server):
    conn.close()


def echo(conn, server):
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            server.seen.put(("closed", None))
            return
        conn.sendall(chunk)


def starttls_script(injected_when):
    """An IMAP-like server that answers "a STARTTLS" and then injects plain bytes: in the same
    segment as its answer, or once the client's TLS hello has begun to arrive."""

    def script(conn, server):
        conn.sendall(b"* OK ready\r\n")
        read_until(conn, b"a STARTTLS\r\n")
        if injected_when == "with the answer":
            conn.sendall(b"a OK go\r\n* INJECTED\r\n")
        else:
            conn.sendall(b"a OK go\r\n")
            conn.recv(1, socket.MSG_PEEK)  # the first byte of the client's hello
            conn.sendall(b"* INJECTED\r\n")
        tls = server.tls.wrap_socket(conn, server_side=True)
        read_until(tls, b"b NOOP\r\n")
        tls.sendall(b"b OK\r\n")
        server.seen.put(("done", None))
        read_until(tls, b"never")

    return script


class Scripted(unittest.TestCase):
    def serve(self, script):
        server = mail_lab.ScriptServer(LAB["script"], 1025, script, LAB["cert"], LAB["key"])
        self.addCleanup(server.close)
        return server

    def test_a_server_that_closes_at_once_gives_one_end_with_null(self):
        self.serve(close_at_once)
        s = Session(LAB["harness"], LAB["script"], 1025)
        self.assertIsNone(s.wait_end())
        self.assertEqual(s.write("a NOOP\r\n"), {"err": CLOSED})
        self.assertEqual(s.messages(), [{"type": "end", "error": None}])
        self.assertEqual(s.close(), {"ok": None})

    def test_bytes_pass_both_ways_unchanged_in_reads_of_at_most_16384(self):
        self.serve(echo)
        s = Session(LAB["harness"], LAB["script"], 1025)
        sent = b""
        for size in (1, 4097, 100000):
            block = os.urandom(size)
            self.assertEqual(s.write(block), {"ok": None})
            sent += block
        s.h.wait_until(lambda: len(s.data()) >= len(sent), "the echo")
        self.assertEqual(s.data(), sent)
        self.assertTrue(all(1 <= len(c) <= 16384 for c in s.chunks()))

    def test_after_the_web_app_closes_no_event_arrives(self):
        server = self.serve(echo)
        s = Session(LAB["harness"], LAB["script"], 1025)
        self.assertEqual(s.write("ping"), {"ok": None})
        s.wait_data(b"ping")
        self.assertEqual(s.close(), {"ok": None})
        self.assertEqual(server.next_seen(), ("closed", None))
        # A round trip on another connection after the first one's close was seen.
        other = Session(LAB["harness"], LAB["script"], 1025)
        self.assertEqual(other.write("pong"), {"ok": None})
        other.wait_data(b"pong")
        self.assertEqual([m["type"] for m in s.messages()], ["data"])
        self.assertEqual(s.write("again"), {"err": CLOSED})
        other.close()

    def test_plain_bytes_behind_the_starttls_answer_never_come_through_tls(self):
        # Bytes that arrive with the answer were read as plain text before the upgrade and
        # reach the web app as such, once; after the upgrade only what came through TLS
        # arrives.
        server = self.serve(starttls_script("with the answer"))
        s = Session(LAB["harness"], LAB["script"], 1025)
        s.wait_data(b"* OK ready\r\n")
        s.command("a STARTTLS", b"* INJECTED\r\n")
        self.assertEqual(s.starttls(), {"ok": None})
        before = len(s.messages())
        s.command("b NOOP", b"b OK\r\n")
        self.assertEqual(server.next_seen(), ("done", None))
        self.assertEqual(s.data(), b"* OK ready\r\na OK go\r\n* INJECTED\r\nb OK\r\n")
        after = b"".join(base64.b64decode(m["b64"]) for m in s.messages()[before:])
        self.assertEqual(after, b"b OK\r\n")

    def test_plain_bytes_inside_the_handshake_fail_the_upgrade(self):
        server = self.serve(starttls_script("inside the handshake"))
        s = Session(LAB["harness"], LAB["script"], 1025)
        s.command("a STARTTLS", b"a OK go\r\n")
        answer = s.starttls()
        self.assertIn("err", answer)
        self.assertIn("(SSL routines)", answer["err"])
        self.assertEqual(s.wait_end(), answer["err"])
        self.assertEqual(server.next_seen()[0], "error")
        self.assertEqual(s.data(), b"* OK ready\r\na OK go\r\n")
        self.assertEqual(s.write("b NOOP\r\n"), {"err": CLOSED})


def never_reads(conn, server):
    """Takes the connection and reads nothing until the test lets it go; then reports how the
    client left."""
    server.release.wait(timeout=120)
    conn.settimeout(60)
    try:
        while conn.recv(1 << 20):
            pass
        server.seen.put(("closed", None))
    except OSError as e:
        server.seen.put(("closed", str(e)))


def established(address, port):
    """The number of TCP connections open on the server's side of `address`:`port`."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    return len([line for line in out.splitlines() if f"{address}:{port}" in line])


def unsent(address, port):
    """The bytes waiting unsent on this side of connections to `address`:`port` (Send-Q)."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( dport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    return sum(int(line.split()[1]) for line in out.splitlines() if f"{address}:{port}" in line)


class StoppedReading(unittest.TestCase):
    """A server that takes the connection and never reads: writes must not wait for ever."""

    def serve(self, script):
        release = threading.Event()

        def run(conn, server):
            server.release = release
            script(conn, server)

        server = mail_lab.ScriptServer(LAB["script"], 1143, run, LAB["cert"], LAB["key"])
        server.release = release
        self.addCleanup(server.close)
        self.addCleanup(release.set)
        return server

    def harness(self, *options):
        harness = Harness(HARNESS, *options)
        self.addCleanup(lambda: self.assertEqual(harness.close(), 0))
        return harness

    def write_many(self, s, count, size):
        block = base64.b64encode(b"w" * size).decode()
        return [s.h.send("mail_socket_write", {"id": s.id, "b64": block}) for _ in range(count)]

    def test_a_close_ends_queued_and_running_writes(self):
        server = self.serve(never_reads)
        # Only the close can end these writes: the stall limit is far away.
        h = self.harness("--mail-stall-ms", "120000")
        s = Session(h, LAB["script"], 1143)
        # 30 MB: more than the two sockets' buffers hold, so writes are left waiting.
        calls = self.write_many(s, 30, 1 << 20)
        # Close once the writes have filled the server's window and wait on it.
        deadline = time.monotonic() + 60
        while unsent(LAB["script"], 1143) < (1 << 20):
            self.assertLess(time.monotonic(), deadline, "the writes never began")
            time.sleep(0.05)  # polls the kernel's table: no event tells us bytes arrived
        self.assertEqual(s.close(), {"ok": None})
        answers = [h.wait(call) for call in calls[1:]]
        self.assertTrue(all(a in ({"ok": None}, {"err": CLOSED}) for a in answers), answers)
        self.assertGreaterEqual(answers.count({"err": CLOSED}), 15)
        server.release.set()
        self.assertEqual(server.next_seen()[0], "closed")
        self.assertEqual(established(LAB["script"], 1143), 0)
        self.assertEqual([m for m in s.messages() if m["type"] == "end"], [])
        self.assertEqual(s.write("late"), {"err": CLOSED})

    def test_a_write_that_moves_nothing_fails_at_the_stall_limit(self):
        server = self.serve(never_reads)
        h = self.harness("--mail-stall-ms", "1500")
        s = Session(h, LAB["script"], 1143)
        calls = self.write_many(s, 30, 1 << 20)
        answers = [h.wait(call) for call in calls]
        timed_out = "Connection timed out (os error 110)"
        # The one stuck fails with the stall; the rest were queued behind it (in any order: the
        # calls run on the worker pool).
        self.assertEqual(answers.count({"err": timed_out}), 1, answers)
        self.assertGreaterEqual(answers.count({"err": CLOSED}), 15, answers)
        self.assertEqual(answers.count({"ok": None}) + 1 + answers.count({"err": CLOSED}), 30)
        self.assertEqual(s.wait_end(), timed_out)
        server.release.set()
        self.assertEqual(server.next_seen()[0], "closed")

    def test_a_tls_handshake_without_an_answer_ends_at_the_limit(self):
        def silent_after_hello(conn, server):
            conn.sendall(b"* OK ready\r\n")
            read_until(conn, b"a STARTTLS\r\n")
            conn.sendall(b"a OK go\r\n")
            server.release.wait(timeout=120)

        def silent(conn, server):
            server.release.wait(timeout=120)

        h = self.harness("--mail-tls-limit-ms", "1500")
        host = LAB["script"]
        for how in ("tls from the first byte", "starttls"):
            with self.subTest(how=how):
                server = self.serve(silent if how.startswith("tls") else silent_after_hello)
                asked = time.monotonic()
                if how.startswith("tls"):
                    answer = Session(h, host, 1143, tls=True).answer
                    self.assertEqual(answer, {"err": f"{host} did not answer."})
                else:
                    s = Session(h, host, 1143)
                    s.command("a STARTTLS", b"a OK go\r\n")
                    self.assertEqual(s.starttls(), {"err": f"{host} did not answer."})
                    self.assertEqual(s.wait_end(), f"{host} did not answer.")
                    self.assertEqual(s.write("b NOOP\r\n"), {"err": CLOSED})
                self.assertLess(time.monotonic() - asked, 30)
                server.release.set()
                server.close()


@unittest.skipUnless(mail_lab.can_make_namespaces(), "needs root for network namespaces")
class HomeNetwork(unittest.TestCase):
    """The same certificate on a home-network address: the certificate check refuses it."""

    def test_a_self_signed_certificate_elsewhere_is_refused(self):
        ns = mail_lab.Namespaces()
        self.addCleanup(ns.close)
        folder = tempfile.mkdtemp(prefix="vt-mail-ns-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = mail_lab.make_certificate(folder, ["mail.test"], [ns.server_address])
        dovecot = mail_lab.Dovecot(folder, ns.server_address, cert, key, 143, 993,
                                   prefix=ns.exec_in(ns.server))
        self.addCleanup(dovecot.close)
        harness = Harness(*ns.exec_in(ns.computer), HARNESS)
        try:
            host = ns.server_address
            self.assertEqual(Session(harness, host, 993, tls=True).answer, {"err": UNTRUSTED})
            s = Session(harness, host, 143)
            self.assertIsInstance(s.id, int, s.answer)
            s.wait_data(b"\r\n")
            s.command("a STARTTLS", b"a OK")
            self.assertEqual(s.starttls(), {"err": UNTRUSTED})
            self.assertEqual(s.wait_end(), UNTRUSTED)
            self.assertEqual(s.write("b NOOP\r\n"), {"err": CLOSED})
            # The bridge ports stay closed to it, and a name nothing resolves fails to reach.
            self.assertEqual(Session(harness, host, 1143).answer,
                             {"err": "Port 1143 is not a mail port."})
            answer = Session(harness, "imap.nowhere.invalid", 993).answer
            self.assertTrue(answer["err"].startswith("Could not reach imap.nowhere.invalid: "),
                            answer)
        finally:
            self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main()
