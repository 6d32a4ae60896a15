"""mcp_start, mcp_stop and mcp_respond through the headless harness, with a real socket agent
and, when the pinned SDK is installed, the official MCP TypeScript client."""

import json
import os
import socket
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from harness_driver import PATIENCE, Harness  # noqa: E402
from responder import WebApp, respond  # noqa: E402

HARNESS = None
PEERS = os.path.join(HERE, "..", "..", "peers")
AGENT = os.path.join(HERE, "..", "peers", "agent.js")


def post(port, body, code="VM-test", session=None):
    head = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {code}\r\n"
            + (f"Mcp-Session-Id: {session}\r\n" if session else "")
            + f"Content-Length: {len(body.encode())}\r\n\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as s:
        s.sendall(head.encode() + body.encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return data.decode()


class McpThroughHarness(unittest.TestCase):
    def test_commands_answer_as_the_web_app_sees_them(self):
        harness = Harness(HARNESS, "--mcp-port", "0")
        try:
            port = harness.call("mcp_start")["ok"]
            self.assertEqual(harness.call("mcp_start"), {"ok": port})

            answers = []
            agent = threading.Thread(
                target=lambda: answers.append(post(port, '{"a":"é"}', session="s_1")))
            agent.start()
            request = harness.wait_for_events("mcp-request")[0]
            self.assertEqual(list(request), ["id", "authorization", "sessionId", "body"])
            self.assertEqual(request["authorization"], "VM-test")
            self.assertEqual(request["body"], '{"a":"é"}')
            self.assertEqual(respond(harness, request["id"], 200, '{"ok":1}', "has space"),
                             {"ok": True})
            self.assertEqual(respond(harness, request["id"], 200, "{}"), {"ok": False})
            agent.join(timeout=PATIENCE)
            self.assertFalse(agent.is_alive(), "the agent never got its answer")
            self.assertEqual(answers[0],
                             "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\nContent-Type: application/json\r\n\r\n"
                             '{"ok":1}')

            self.assertEqual(harness.call("mcp_respond", {"id": 1, "status": 70000, "body": ""}),
                             {"err": "invalid args `status` for command `mcp_respond`: "
                                     "invalid value: integer `70000`, expected u16"})
            self.assertEqual(harness.call("mcp_stop"), {"ok": None})
            self.assertEqual(harness.call("mcp_stop"), {"ok": None})
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=5)
        finally:
            self.assertEqual(harness.close(), 0)

    def test_a_taken_port_is_reported(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            taken = holder.getsockname()[1]
            harness = Harness(HARNESS, "--mcp-port", str(taken))
            try:
                self.assertEqual(harness.call("mcp_start"),
                                 {"err": f"Port {taken} on this computer is taken by another "
                                         "program, so outside agents can't connect."})
            finally:
                self.assertEqual(harness.close(), 0)

    @unittest.skipUnless(os.path.isdir(os.path.join(PEERS, "node_modules")),
                         "the pinned MCP SDK is not installed (npm ci --prefix tests/peers)")
    def test_the_official_sdk_client_holds_a_session(self):
        web_app = WebApp("VM-7f3a")
        harness = Harness(HARNESS, "--mcp-port", "0", on_event=web_app)
        try:
            port = harness.call("mcp_start")["ok"]
            done = subprocess.run(["node", AGENT, f"http://127.0.0.1:{port}/mcp", "VM-7f3a"],
                                  capture_output=True, text=True, timeout=PATIENCE)
            self.assertEqual(done.returncode, 0, done.stderr)
            seen = json.loads(done.stdout)
            self.assertEqual(seen, {"sessionId": WebApp.SESSION, "tools": ["echo"],
                                    "result": {"content": [{"type": "text",
                                                            "text": "echo: hello"}]}})
            methods = [(m, s, st) for m, s, st in web_app.notes]
            self.assertEqual(methods[0], ("initialize", None, 200))
            self.assertIn(("notifications/initialized", WebApp.SESSION, 202), methods)
            self.assertIn(("tools/list", WebApp.SESSION, 200), methods)
            self.assertIn(("tools/call", WebApp.SESSION, 200), methods)
        finally:
            harness.call("mcp_stop")
            self.assertEqual(harness.close(), 0)


if __name__ == "__main__":
    HARNESS = sys.argv.pop(1)
    unittest.main(verbosity=2)
