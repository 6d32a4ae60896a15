"""local_http and local_http_cancel through the headless harness, against real HTTP servers on
loopback at the ports model servers use: a scripted server (answers in blocks, slow heads, odd
headers), a refused port, and the engine's stand-in llama-server."""

import http.server
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402

HARNESS = None
MODEL_PORTS = [11434, 1234, 8080, 8000, 1337, 5000, 5001, 4891, 8131]
NOTHING = "Nothing answered there."


class Scripted(http.server.BaseHTTPRequestHandler):
    """Answers by path; records every request it reads (method, path, headers, body)."""
    protocol_version = "HTTP/1.1"

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.server.seen.append({"method": self.command, "path": self.path,
                                 "headers": [[k.lower(), v] for k, v in self.headers.items()],
                                 "body": body.decode("latin-1")})

    def do_GET(self):
        self._record()
        self.answer()

    def do_POST(self):
        self._record()
        self.answer()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def answer(self):
        path = self.path
        if path.startswith("/v1/split"):
            # "é" (C3 A9) and "€" (E2 82 AC) cut across blocks; the test says when each block
            # may go, so every block reaches the host on its own.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for block in [b"caf\xc3", b"\xa9 ", b"\xe2", b"\x82\xac!", b"\xff ok"]:
                self.server.release.acquire(timeout=PATIENCE)
                self.chunk(block)
            self.chunk(b"")
        elif path.startswith("/v1/empty"):
            self.send_response(204)
            self.end_headers()
        elif path.startswith("/api/odd-headers"):
            self.send_response(201)
            self.send_header("X-Plain", "a\tb c~")
            self.send_header("X-Binary", "caf\u00e9")  # written as Latin-1: one byte 0xE9
            self.send_header("Set-Cookie", "a=1")
            self.send_header("Set-Cookie", "b=2")
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
        elif path.startswith("/api/slow-head"):
            self.server.head_requested.set()
            self.server.release_head.wait(PATIENCE)
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/api/endless"):
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.chunk(b"first \xe2\x82")  # an unfinished character is pending when cancelled
            self.server.body_started.set()
            self.server.release_head.wait(PATIENCE)
        else:
            body = json.dumps(self.server.seen[-1]).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    def log_message(self, *a):
        pass


def bind_model_port(exclude=()):
    """A listening server on the first model-server port free on this machine."""
    for port in MODEL_PORTS:
        if port in exclude:
            continue
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Scripted)
        except OSError:
            continue
        server.daemon_threads = True
        server.seen = []
        server.release = threading.Semaphore(0)
        server.head_requested = threading.Event()
        server.release_head = threading.Event()
        server.body_started = threading.Event()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server
    raise unittest.SkipTest("every model-server port is taken on this machine")


def closed_model_port(exclude=()):
    for port in MODEL_PORTS:
        if port in exclude:
            continue
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) != 0:
                # Nothing listens; keep it so by not binding it ourselves.
                return port
    raise unittest.SkipTest("every model-server port is in use on this machine")


class RelayTests(unittest.TestCase):
    @staticmethod
    def wait_until_listening(ready, process):
        """Waits for the stand-in's word that it listens, on the pipe it was given."""
        readable, _, _ = select.select([ready], [], [], PATIENCE)
        if not readable or not os.read(ready, 64).startswith(b"listening"):
            raise AssertionError(f"the stand-in server did not listen (exit {process.poll()})")

    @classmethod
    def setUpClass(cls):
        cls.server = bind_model_port()
        cls.port = cls.server.server_address[1]
        cls.base = f"http://127.0.0.1:{cls.port}"
        cls.h = Harness(HARNESS)
        cls.channels = iter(range(1, 10000))

    @classmethod
    def tearDownClass(cls):
        cls.h.close()
        cls.server.shutdown()

    def start(self, request):
        channel = next(self.channels)
        call = self.h.send("local_http", {"request": request, "onEvent": {"$channel": channel}})
        return call, channel

    def relay(self, request):
        call, channel = self.start(request)
        answer = self.h.wait(call)
        return answer, self.h.messages.get(channel, [])

    def test_checks_refuse_with_their_texts_before_any_request(self):
        p = self.port
        before = len(self.server.seen)
        cases = [
            ("not a url", "GET", "Not an address: not a url"),
            (f"https://localhost:{p}/api/tags", "GET",
             "Only a server on this computer, over http, is reached this way."),
            (f"http://192.168.1.2:{p}/v1/models", "GET",
             "Only a server on this computer is reached this way."),
            (f"http://localhost.:{p}/api/", "GET",
             "Only a server on this computer is reached this way."),
            (f"http://user@localhost:{p}/api/", "GET",
             "An address with a name or password in it is not reached this way."),
            ("http://localhost:9000/api/tags", "GET", "Port 9000 is not one a model server uses."),
            ("http://127.0.0.1/v1/models", "GET", "Port 80 is not one a model server uses."),
            (f"http://localhost:{p}/v1/a..b", "GET", "/v1/a..b is not part of a model server's API."),
            (f"http://localhost:{p}/v1/../admin", "GET", "/admin is not part of a model server's API."),
            (f"http://localhost:{p}/api/tags", "delete", "DELETE is not sent to a model server."),
        ]
        for url, method, text in cases:
            with self.subTest(url=url, method=method):
                answer, events = self.relay({"id": 1, "url": url, "method": method})
                self.assertEqual(answer, {"err": text})
                self.assertEqual(events, [])
        self.assertEqual(len(self.server.seen), before)

    def test_record_faults_use_the_decoders_words(self):
        cases = [
            ({"url": "http://localhost/", "method": "GET"},
             "invalid args `request` for command `local_http`: missing field `id`"),
            ({"id": 1, "url": "x", "method": "GET", "headers": [["a"]]},
             "invalid args `request` for command `local_http`: invalid length 1, "
             "expected a tuple of size 2"),
            ({"id": -1, "url": "x", "method": "GET"},
             "invalid args `request` for command `local_http`: invalid value: integer `-1`, "
             "expected u32"),
        ]
        for request, text in cases:
            with self.subTest(request=request):
                self.assertEqual(self.relay(request)[0], {"err": text})

    def test_address_forms_reach_the_server_as_a_browser_reads_them(self):
        p = self.port
        for url, path in [
            (f"HTTP://LOCALHOST:{p}/api/tags", "/api/tags"),
            (f"http://127.1:{p}/v1/models", "/v1/models"),
            (f"http://0x7f.0.0.1:{p}/v1/", "/v1/"),
            (f"http:\\\\localhost:{p}\\api\\tags", "/api/tags"),
            (f"http://local\thost:{p}/healthz", "/healthz"),
            (f"http://127.0.0.1:{p}/props/x?a=1#frag", "/props/x?a=1"),
        ]:
            with self.subTest(url=url):
                answer, events = self.relay({"id": 2, "url": url, "method": "get"})
                self.assertEqual(answer, {"ok": None})
                self.assertEqual([e["type"] for e in events], ["head", "chunk", "end"])
                seen = json.loads(events[1]["text"])
                self.assertEqual((seen["method"], seen["path"]), ("GET", path))

    def test_post_sends_the_body_unchanged_and_only_the_allowed_headers(self):
        body = '{"prompt":"caf\u00e9"}'
        answer, events = self.relay({
            "id": 3, "url": f"{self.base}/v1/chat", "method": "post", "body": body,
            "headers": [["X-Api-Key", "secret"], ["Content-Type", "application/json"],
                        ["AUTHORIZATION", "Bearer t"], ["accept", "text/event-stream"],
                        ["Host", "evil.example"]]})
        self.assertEqual(answer, {"ok": None})
        seen = json.loads(events[1]["text"])
        self.assertEqual(seen["method"], "POST")
        self.assertEqual(seen["body"].encode("latin-1").decode("utf-8"), body)
        headers = dict(seen["headers"])
        self.assertEqual(headers["content-type"], "application/json")
        self.assertEqual(headers["authorization"], "Bearer t")
        self.assertEqual(headers["accept"], "text/event-stream")
        self.assertNotIn("x-api-key", headers)
        self.assertEqual(headers["host"], f"127.0.0.1:{self.port}")
        # No content type of the client's own when the page gave none.
        answer, events = self.relay({"id": 3, "url": f"{self.base}/v1/raw", "method": "POST",
                                     "body": "x=1"})
        self.assertNotIn("content-type", dict(json.loads(events[1]["text"])["headers"]))

    def test_characters_split_across_blocks_arrive_whole(self):
        call, channel = self.start({"id": 4, "url": f"{self.base}/v1/split", "method": "GET"})
        texts = []
        # One block at a time: each chunk event shows what the host made of the bytes so far.
        expected = ["caf", "\u00e9 ", None, "\u20ac!", "\ufffd ok"]
        count = 1
        for want in expected:
            self.server.release.release()
            if want is None:
                continue
            count += 1
            # The end may come right behind the last chunk: read the one just awaited.
            message = self.h.wait_for_message(channel, count)[count - 1]
            texts.append(message.get("text"))
            self.assertEqual(message, {"type": "chunk", "text": want})
        self.assertEqual(self.h.wait(call), {"ok": None})
        messages = self.h.messages[channel]
        self.assertEqual(messages[0]["type"], "head")
        self.assertEqual(messages[0]["status"], 200)
        self.assertEqual(messages[-1], {"type": "end"})
        self.assertEqual("".join(texts), "caf\u00e9 \u20ac!\ufffd ok")

    def test_empty_body_gives_head_and_end(self):
        answer, events = self.relay({"id": 5, "url": f"{self.base}/v1/empty", "method": "GET"})
        self.assertEqual(answer, {"ok": None})
        self.assertEqual([(e["type"], e.get("status")) for e in events],
                         [("head", 204), ("end", None)])

    def test_headers_in_order_lower_case_and_without_odd_bytes(self):
        answer, events = self.relay({"id": 6, "url": f"{self.base}/api/odd-headers",
                                     "method": "GET"})
        self.assertEqual(answer, {"ok": None})
        head = events[0]
        self.assertEqual(head["status"], 201)
        names = [name for name, _ in head["headers"]]
        self.assertNotIn("x-binary", names)
        kept = [pair for pair in head["headers"] if pair[0] in ("x-plain", "set-cookie")]
        self.assertEqual(kept, [["x-plain", "a\tb c~"], ["set-cookie", "a=1"],
                                ["set-cookie", "b=2"]])
        self.assertEqual(events[1:], [{"type": "chunk", "text": "ok"}, {"type": "end"}])

    def test_cancel_before_the_head_ends_silently(self):
        self.server.head_requested.clear()
        self.server.release_head.clear()
        call, channel = self.start({"id": 7, "url": f"{self.base}/api/slow-head",
                                    "method": "GET"})
        self.assertTrue(self.server.head_requested.wait(PATIENCE))
        self.assertEqual(self.h.call("local_http_cancel", {"id": 7}), {"ok": None})
        self.assertEqual(self.h.wait(call), {"ok": None})
        self.server.release_head.set()
        self.assertEqual(self.h.messages.get(channel, []), [])
        # A cancel for an id with nothing running does nothing.
        self.assertEqual(self.h.call("local_http_cancel", {"id": 7}), {"ok": None})

    def test_cancel_while_the_body_streams_ends_like_an_end(self):
        self.server.body_started.clear()
        self.server.release_head.clear()
        call, channel = self.start({"id": 8, "url": f"{self.base}/api/endless", "method": "GET"})
        self.assertTrue(self.server.body_started.wait(PATIENCE))
        self.h.wait_for_message(channel, 2)
        self.assertEqual(self.h.call("local_http_cancel", {"id": 8}), {"ok": None})
        self.assertEqual(self.h.wait(call), {"ok": None})
        self.server.release_head.set()
        self.assertEqual(self.h.messages[channel][1:],
                         [{"type": "chunk", "text": "first "}, {"type": "chunk", "text": "\ufffd"},
                          {"type": "end"}])

    def test_a_second_request_with_a_running_id_cancels_the_first_and_runs(self):
        self.server.head_requested.clear()
        self.server.release_head.clear()
        first, first_channel = self.start({"id": 9, "url": f"{self.base}/api/slow-head",
                                           "method": "GET"})
        self.assertTrue(self.server.head_requested.wait(PATIENCE))
        second, second_channel = self.start({"id": 9, "url": f"{self.base}/api/slow-head",
                                             "method": "GET"})
        self.assertEqual(self.h.wait(first), {"ok": None})
        self.assertEqual(self.h.messages.get(first_channel, []), [])
        # The first one's end leaves the second registered: it still answers, and a cancel
        # still reaches it.
        self.server.release_head.set()
        self.assertEqual(self.h.wait(second), {"ok": None})
        self.assertEqual([m["type"] for m in self.h.messages[second_channel]], ["head", "end"])

    def test_a_refused_port_is_nothing_answered(self):
        port = closed_model_port(exclude=(self.port,))
        answer, events = self.relay({"id": 10, "url": f"http://localhost:{port}/api/tags",
                                     "method": "GET"})
        self.assertEqual(answer, {"err": NOTHING})
        self.assertEqual(events, [])

    def test_the_engines_stand_in_server_answers_health(self):
        port = closed_model_port(exclude=(self.port,))
        with tempfile.TemporaryDirectory(prefix="vt-relay-") as tmp:
            model = os.path.join(tmp, "model.gguf")
            with open(model, "w") as f:
                f.write("healthy-after 0")
            script = os.path.join(HERE, "..", "..", "engine", "peers", "stand_in_server.py")
            ready, ready_out = os.pipe()
            server = subprocess.Popen([sys.executable, script, "-m", model, "--port", str(port)],
                                      cwd=tmp, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, pass_fds=(ready_out,),
                                      env={**os.environ, "STAND_IN_READY_FD": str(ready_out)})
            os.close(ready_out)
            try:
                self.wait_until_listening(ready, server)
                answer, events = self.relay({"id": 11, "url": f"http://localhost:{port}/health",
                                             "method": "GET"})
                self.assertEqual(answer, {"ok": None})
                self.assertEqual(events[0]["status"], 200)
                self.assertEqual(events[1], {"type": "chunk", "text": '{"status":"ok"}'})
            finally:
                server.kill()
                server.wait()
                os.close(ready)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main()
