"""The phone link through the headless harness, with real WebSocket clients (`ws`) and plain
TCP connections on loopback."""

import os
import re
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402
from phone import Phone  # noqa: E402

HARNESS = None
ID = "0a1b2c3d4e5f"
MAX = 81920
# Short enough to keep the suite quick, long enough for a loaded machine to finish real
# handshakes well within it.
HANDSHAKE_MS = "1500"
# What a connection tells the web app ("lan-advert" tells the console about the advertisement).
CONNECTION_EVENTS = ("lan-open", "lan-frame", "lan-closed")


def start_harness(*options, handshake_ms=HANDSHAKE_MS):
    return Harness(HARNESS, "--lan-bind", "127.0.0.1", "--lan-handshake-ms", handshake_ms,
                   *options)


def established(port):
    """The number of TCP connections open on this side of `port` (as `ss` lists them)."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    return len(out.splitlines())


def wait_no_sockets(test, port, timeout=60):
    """Waits, checking after each short poll, until no connection is left on `port`."""
    deadline = time.monotonic() + timeout
    while established(port):
        if time.monotonic() > deadline:
            test.fail(f"{established(port)} connection(s) still open on port {port}")
        time.sleep(0.05)  # polls the kernel's table: no event tells us a socket has gone


def small_window_phone(port):
    """A WebSocket client on a plain socket whose receive buffer is as small as the system
    allows, which completes the handshake and then reads nothing more."""
    raw = socket.socket()
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
    raw.settimeout(PATIENCE)
    raw.connect(("127.0.0.1", port))
    raw.sendall(b"GET / HTTP/1.1\r\nHost: phone\r\nUpgrade: websocket\r\n"
                b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                b"Sec-WebSocket-Version: 13\r\n\r\n")
    answer = b""
    while b"\r\n\r\n" not in answer:
        chunk = raw.recv(1)
        if not chunk:
            raise AssertionError(f"the link closed during the handshake: {answer!r}")
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 101"):
        raise AssertionError(f"no upgrade: {answer!r}")
    return raw


def send_queue(port):
    """The link's side of the one connection on `port`: the bytes in its kernel send queue, and
    whether that queue is full: its write memory has passed two thirds of its send buffer. A
    write that found no room waits until the system reports room again, which it does only below
    two thirds; the write memory may sink a little under the whole buffer meanwhile (the kernel
    merges and trims what it queued), and a write waiting then moves nothing either."""
    out = subprocess.run(["ss", "-Htnm", "state", "established", f"( sport = :{port} )"],
                         capture_output=True, text=True, check=True).stdout
    found = re.search(r"skmem:\(r\d+,rb\d+,t\d+,tb(\d+),f\d+,w(\d+)", out)
    if not out.strip() or not found:
        return 0, False
    return int(out.split()[1]), 3 * int(found.group(2)) >= 2 * int(found.group(1))


class Link:
    """A harness with a started link and a phone; each test opens what it needs."""

    def __init__(self, *options, handshake_ms=HANDSHAKE_MS):
        self.harness = start_harness(*options, handshake_ms=handshake_ms)
        self.phone = Phone()
        self.port = self.harness.call("lan_start", {"id": ID})["ok"]

    def events_of(self, sock):
        return [(e["event"], e["payload"]) for e in self.harness.events
                if e["event"] in CONNECTION_EVENTS and e["payload"]["sock"] == sock]

    def opened(self, count):
        """The socks of the first `count` "lan-open" events."""
        return [p["sock"] for p in self.harness.wait_for_events("lan-open", count)[:count]]

    def wait_closed(self, sock):
        self.harness.wait_until(lambda: ("lan-closed", {"sock": sock}) in self.events_of(sock),
                                f"lan-closed of {sock}")

    def connect(self, name, path="/"):
        """Opens a WebSocket and answers its sock once the web app has heard of it."""
        before = len([e for e in self.harness.events if e["event"] == "lan-open"])
        self.phone.open(name, self.port, path)
        self.phone.wait_for(name, "open")
        return self.opened(before + 1)[before]

    def stuck(self, name, closing_is_fine=False):
        """Opens a phone that stops reading and floods pings until the link's pong writes are
        stuck and its reads have stopped; answers its sock. With `closing_is_fine` the link may
        end the connection before the phone sees that."""
        sock = self.connect(name)
        self.phone.do("flood", name)
        if closing_is_fine:
            self.phone.first_of(name, ("stuck", "not-stuck"), timeout=120)
        else:
            self.phone.wait_for(name, "stuck", timeout=120)
        return sock

    def closed_count(self, sock):
        return len([1 for e, _ in self.events_of(sock) if e == "lan-closed"])

    def end(self, test):
        self.phone.close()
        test.assertEqual(self.harness.call("lan_stop"), {"ok": None})
        test.assertEqual(self.harness.close(), 0)


class Identifiers(unittest.TestCase):
    CASES = [
        ("0a1b2c3d", True),
        ("0123456789abcdef" * 4, True),
        ("0A1B2C3D", False),
        ("0a1b2c3", False),
        ("0" * 65, False),
        ("", False),
        ("0a1b2c3g", False),
        ("0a1b2c3d ", False),
        ("0a1b2c3dé", False),
        ("../0a1b2c3d", False),
    ]

    def test_only_lowercase_hex_of_8_to_64_starts_and_a_refusal_leaves_the_link_running(self):
        link = Link()
        try:
            sock = link.connect("a")
            for case, good in self.CASES:
                with self.subTest(id=case):
                    answer = link.harness.call("lan_start", {"id": case})
                    if good:
                        self.assertIsInstance(answer.get("ok"), int)
                        link.port = answer["ok"]
                    else:
                        self.assertEqual(answer, {"err": "Not an id this computer advertises."})
            # The last rows were refusals; the link and its connection of the first start are
            # gone with the first good row, and the last good link still takes phones.
            link.wait_closed(sock)
            self.assertEqual(link.harness.call("lan_start", {"id": "0A"}),
                             {"err": "Not an id this computer advertises."})
            fresh = link.connect("b")
            self.assertEqual(link.harness.call("lan_send", {"sock": fresh, "text": "still"}),
                             {"ok": True})
            self.assertEqual(link.phone.wait_for("b", "message")[0]["text"], "still")
        finally:
            link.end(self)

    def test_the_argument_must_be_a_string(self):
        harness = start_harness()
        try:
            self.assertEqual(harness.call("lan_start", {"id": 12345678}),
                             {"err": "invalid args `id` for command `lan_start`: invalid type: "
                                     "integer `12345678`, expected a string"})
        finally:
            self.assertEqual(harness.close(), 0)


class Restart(unittest.TestCase):
    def test_a_second_start_gives_a_new_port_and_closes_the_first_links_phones(self):
        link = Link()
        try:
            first_port = link.port
            socks = [link.connect("a"), link.connect("b", "/any/path?x=1")]
            second = link.harness.call("lan_start", {"id": ID})["ok"]
            self.assertNotEqual(second, first_port)
            for name, sock in zip("ab", socks):
                link.wait_closed(sock)
                self.assertEqual(link.phone.wait_for(name, "close")[0]["code"], 1005)
                self.assertEqual([e for e, _ in link.events_of(sock)], ["lan-open", "lan-closed"])
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", first_port), timeout=5).close()
            link.port = second
            self.assertEqual(link.connect("c"), socks[1] + 1)
            # Stopping twice is fine; afterwards nothing listens.
            self.assertEqual(link.harness.call("lan_stop"), {"ok": None})
            self.assertEqual(link.phone.wait_for("c", "close")[0]["code"], 1005)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", second), timeout=5).close()
        finally:
            link.end(self)


class FromThePhone(unittest.TestCase):
    # (what the phone sends, whether the connection stays open, the frames the web app gets)
    CASES = [
        ("text", {"text": "héllo"}, True, ["héllo"]),
        ("text", {"size": MAX}, True, ["x" * MAX]),
        ("text", {"size": MAX + 1}, False, []),
        ("text", {"text": ""}, True, [""]),
        ("binary", {}, False, []),
        ("close", {}, False, []),
        ("ping", {}, True, []),
    ]

    def test_texts_become_frames_and_anything_else_ends_the_connection(self):
        link = Link()
        try:
            for i, (op, fields, stays, frames) in enumerate(self.CASES):
                with self.subTest(op=op, fields={k: v for k, v in fields.items()}):
                    name = f"p{i}"
                    sock = link.connect(name)
                    upgrade = link.phone.wait_for(name, "upgrade")[0]
                    self.assertEqual((upgrade["protocol"], upgrade["extensions"]), (None, None))
                    link.phone.do(op, name, **fields)
                    if stays:
                        # A text sent back arrives after whatever the phone's message caused.
                        if op == "ping":
                            link.phone.wait_for(name, "pong")
                        self.assertEqual(link.harness.call("lan_send",
                                                           {"sock": sock, "text": "ack"}),
                                         {"ok": True})
                        link.phone.wait_for(name, "message")
                        link.harness.wait_until(
                            lambda: len([1 for e, _ in link.events_of(sock)
                                         if e == "lan-frame"]) >= len(frames),
                            f"{len(frames)} frame(s) of {sock}")
                        self.assertEqual(link.harness.call("lan_close", {"sock": sock}),
                                         {"ok": None})
                    link.wait_closed(sock)
                    seen = link.events_of(sock)
                    self.assertEqual([e for e, _ in seen],
                                     ["lan-open"] + ["lan-frame"] * len(frames) + ["lan-closed"])
                    for (_, payload), text in zip(seen[1:], frames):
                        self.assertEqual(list(payload), ["sock", "text"])
                        self.assertEqual(payload["text"], text)
                    closed = link.phone.wait_for(name, "close")[0]
                    if op == "text" and not stays:
                        self.assertEqual(closed["code"], 1009)  # the stream's own "too big"
                    elif op != "close":
                        self.assertEqual(closed["code"], 1005)
        finally:
            link.end(self)


class ToThePhone(unittest.TestCase):
    def test_sends_and_a_close_deliver_in_order(self):
        link = Link()
        try:
            sock = link.connect("a")
            cases = [
                ({"sock": sock, "text": "x" * (MAX + 1)}, {"err": "The frame is too long."}),
                ({"sock": sock, "text": "x" * MAX}, {"ok": True}),
                ({"sock": 4294967295, "text": "hi"}, {"ok": False}),
                ({"sock": 0, "text": "hi"}, {"ok": False}),
                ({"sock": sock, "text": "one"}, {"ok": True}),
                ({"sock": sock, "text": "two"}, {"ok": True}),
                ({"sock": sock, "text": "thrée"}, {"ok": True}),
            ]
            for args, answer in cases:
                with self.subTest(sock=args["sock"], size=len(args["text"])):
                    self.assertEqual(link.harness.call("lan_send", args), answer)
            self.assertEqual(link.harness.call("lan_close", {"sock": sock}), {"ok": None})
            link.phone.wait_for("a", "close")
            seen = [(l["ev"], l.get("size"), l.get("text"), l.get("code"))
                    for l in link.phone.of("a") if l["ev"] in ("message", "close")]
            self.assertEqual(seen, [("message", MAX, None, None), ("message", 3, "one", None),
                                    ("message", 3, "two", None), ("message", 6, "thrée", None),
                                    ("close", None, None, 1005)])
            link.wait_closed(sock)
            self.assertEqual(link.harness.call("lan_send", {"sock": sock, "text": "late"}),
                             {"ok": False})
            self.assertEqual(link.harness.call("lan_close", {"sock": sock}), {"ok": None})
            self.assertEqual(link.harness.call("lan_send", {"sock": -1, "text": ""}),
                             {"err": "invalid args `sock` for command `lan_send`: invalid value: "
                                     "integer `-1`, expected u32"})
        finally:
            link.end(self)

    def test_a_burst_of_sends_arrives_whole_and_in_order_while_the_phone_talks(self):
        # Sent without waiting for answers, so the texts queue up faster than one write takes
        # and go out many to a write; the phone's own frames keep the read side busy between
        # the writes. Every 150th text is 40 KB or more, so that one batch spans several writes.
        # Under the unsent bound whatever the phone reads: 3,000 small texts and 20 big ones
        # are about 0.9 MB.
        link = Link()
        try:
            sock = link.connect("a")
            texts = [(f"n{i}", None) if i % 150 else (None, 40000 + i) for i in range(3000)]
            for i in range(0, 3000, 10):
                link.phone.do("text", "a", text=f"from the phone {i}")
            ids = [link.harness.send("lan_send",
                                     {"sock": sock, "text": text if text else "x" * size})
                   for text, size in texts]
            self.assertEqual([link.harness.wait(i) for i in ids], [{"ok": True}] * len(ids))
            got = link.phone.wait_for("a", "message", count=len(texts), timeout=120)
            self.assertEqual([(l["text"], None if l["text"] else l["size"]) for l in got],
                             texts)
            link.harness.wait_until(
                lambda: len([1 for e, _ in link.events_of(sock) if e == "lan-frame"]) >= 300,
                "300 frames from the phone")
            frames = [p["text"] for e, p in link.events_of(sock) if e == "lan-frame"]
            self.assertEqual(frames, [f"from the phone {i}" for i in range(0, 3000, 10)])
        finally:
            link.end(self)


class Places(unittest.TestCase):
    # Connections that never open: no event, and each gives its place back.
    NEVER_OPEN = [
        ("plain HTTP", "GET / HTTP/1.1\r\nHost: phone\r\n\r\n"),
        ("WebSocket version 8", "GET / HTTP/1.1\r\nHost: phone\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 8\r\n\r\n"),
        ("half a request", "GET / HTTP/1.1\r\nHost: pho"),
        ("nothing at all", None),
    ]

    def test_connections_that_never_open_give_their_places_back(self):
        link = Link()
        try:
            taken = 0
            for kind, send in self.NEVER_OPEN:
                with self.subTest(kind=kind):
                    names = [f"{kind}{i}" for i in range(64)]
                    for name in names:
                        link.phone.do("tcp", name, port=link.port, send=send)
                    for name in names:
                        link.phone.wait_for(name, "end")
                    taken += 64
                    sock = link.connect(f"after {kind}")
                    self.assertEqual(sock, taken + 1)
                    self.assertEqual(link.harness.call("lan_close", {"sock": sock}), {"ok": None})
                    link.wait_closed(sock)
                    taken += 1
            self.assertEqual([e["payload"]["sock"] for e in link.harness.events
                              if e["event"] == "lan-open"], [65, 130, 195, 260])
            answer = link.phone.of("plain HTTP0")
            self.assertTrue(answer[1]["text"].startswith("HTTP/1.1 4"), answer)
        finally:
            link.end(self)

    def test_the_65th_phone_is_refused_and_ids_go_on(self):
        link = Link()
        try:
            names = [f"p{i}" for i in range(64)]
            for name in names:
                link.phone.open(name, link.port)
            for name in names:
                link.phone.wait_for(name, "open")
            socks = link.opened(64)
            self.assertEqual(sorted(socks), list(range(1, 65)))
            link.phone.open("refused", link.port)
            closed = link.phone.wait_for("refused", "close")[0]
            self.assertEqual(closed["code"], 1006)
            self.assertNotIn("open", [l["ev"] for l in link.phone.of("refused")])
            self.assertEqual(link.harness.call("lan_close", {"sock": 7}), {"ok": None})
            link.wait_closed(7)
            self.assertEqual(link.connect("next"), 66)
        finally:
            link.end(self)


class StoppedReading(unittest.TestCase):
    """A phone that stops reading: a write of the link (its pong, a text, the close frame) waits
    on it for ever unless something ends the connection."""

    # A close asked for ends the connection within the handshake limit (1.5 s here), long before
    # the stall limit (120 s here) could: (what the phone does, the request).
    FLOODS, FULL = "floods pings, reads nothing", "reads nothing, texts fill the socket"
    CASES = [(FLOODS, "lan_close"), (FLOODS, "lan_stop"), (FULL, "lan_close"), (FULL, "lan_stop")]

    def test_a_close_ends_a_stuck_connection_within_the_handshake_limit(self):
        for phone, request in self.CASES:
            with self.subTest(phone=phone, request=request):
                link = Link("--lan-stall-ms", "120000")
                try:
                    if phone == self.FLOODS:
                        sock = link.stuck("a")
                    else:
                        # A phone that never reads: texts until the link's socket takes no more,
                        # so that a write of texts is left waiting.
                        raw = small_window_phone(link.port)
                        self.addCleanup(raw.close)
                        sock = link.opened(1)[0]
                        # One text at a time, each once the last has reached the kernel, so the
                        # link never holds more than one of its own.
                        for _ in range(100):
                            queued, _ = send_queue(link.port)
                            self.assertEqual(link.harness.call(
                                "lan_send", {"sock": sock, "text": "t" * MAX}), {"ok": True})
                            deadline = time.monotonic() + PATIENCE
                            while True:
                                now, full = send_queue(link.port)
                                if full or now > queued:
                                    break
                                self.assertLess(time.monotonic(), deadline, "a text never left")
                                time.sleep(0.01)  # polls the kernel's table
                            if full:
                                break
                        else:
                            self.fail("the link's socket took 8 MB without filling up")
                    asked = time.monotonic()
                    args = {"sock": sock} if request == "lan_close" else {}
                    self.assertEqual(link.harness.call(request, args), {"ok": None})
                    link.wait_closed(sock)
                    took = time.monotonic() - asked
                    self.assertLess(took, 30, "closed by the stall limit, not by the request")
                    wait_no_sockets(self, link.port)
                    self.assertEqual(link.closed_count(sock), 1)
                    self.assertEqual(link.harness.call("lan_send", {"sock": sock, "text": "y"}),
                                     {"ok": False})
                    print(f"{phone}, {request}: lan-closed {took:.2f} s after it",
                          file=sys.stderr)
                finally:
                    link.end(self)

    def test_a_write_that_moves_nothing_ends_the_connection_by_itself(self):
        link = Link("--lan-stall-ms", "2000")
        try:
            sock = link.stuck("a", closing_is_fine=True)
            link.wait_closed(sock)
            wait_no_sockets(self, link.port)
            self.assertEqual(link.closed_count(sock), 1)
            self.assertEqual(link.harness.call("lan_send", {"sock": sock, "text": "late"}),
                             {"ok": False})
        finally:
            link.end(self)

    def test_unsent_texts_are_bounded_and_the_phone_is_told_1008(self):
        # The close frame must get out after the phone reads again: a long close limit.
        link = Link("--lan-stall-ms", "120000", handshake_ms="15000")
        try:
            sock = link.connect("a")
            link.phone.do("pause", "a")
            text = "t" * MAX
            answers = []
            # The sockets' buffers take a few MB, the link 1 MiB more; 400 texts are 32 MB.
            while len(answers) < 400 and (not answers or answers[-1]):
                answers.append(link.harness.call("lan_send", {"sock": sock, "text": text})["ok"])
            self.assertFalse(answers[-1], "every one of 400 texts of 80 KB was queued")
            self.assertTrue(all(answers[:-1]))
            self.assertEqual(link.harness.call("lan_send", {"sock": sock, "text": "more"}),
                             {"ok": False})
            link.phone.do("resume", "a")
            self.assertEqual(link.phone.wait_for("a", "close")[0]["code"], 1008)
            link.wait_closed(sock)
            wait_no_sockets(self, link.port)
            self.assertEqual(link.closed_count(sock), 1)
            got = len([1 for l in link.phone.of("a") if l["ev"] == "message"])
            self.assertLess(got, len(answers))
            print(f"{len(answers) - 1} texts queued before the bound, {got} arrived",
                  file=sys.stderr)
        finally:
            link.end(self)

    def test_a_closing_connection_keeps_its_place_until_its_socket_is_closed(self):
        # The stuck one's close takes the whole limit: long enough for 64 phones to be answered.
        link = Link("--lan-stall-ms", "120000", handshake_ms="20000")
        try:
            stuck = link.stuck("stuck")
            self.assertEqual(link.harness.call("lan_close", {"sock": stuck}), {"ok": None})
            names = [f"p{i}" for i in range(64)]
            for name in names:
                link.phone.open(name, link.port)
            first = {name: link.phone.first_of(name, ("open", "close"))["ev"] for name in names}
            refused = [name for name in names if first[name] == "close"]
            self.assertEqual(len(refused), 1, first)
            self.assertEqual(link.phone.wait_for(refused[0], "close")[0]["code"], 1006)
            self.assertEqual(link.closed_count(stuck), 0, "the stuck one closed too early")
            # Within the limit the stuck one is gone, and its place with it.
            link.wait_closed(stuck)
            self.assertEqual(link.connect("after"), stuck + 65)
            self.assertEqual(link.harness.call("lan_stop"), {"ok": None})
            for name in names + ["after"]:
                link.phone.wait_for(name, "close")
            wait_no_sockets(self, link.port)
        finally:
            link.end(self)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
