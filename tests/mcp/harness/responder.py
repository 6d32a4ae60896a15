"""The headless harness with a stand-in for the web app: reads the harness's JSON lines, hands
"mcp-request" events to a handler and writes mcp_respond lines back."""

import itertools
import json
import queue
import subprocess
import threading


class Harness:
    def __init__(self, binary, *options, on_request=None):
        self.proc = subprocess.Popen([binary, *options], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.on_request = on_request
        self.requests = []  # every "mcp-request" payload, in arrival order
        self._answers = {}
        self._lock = threading.Lock()  # guards _answers and requests, and stdin writes
        self._ids = itertools.count(1000)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for text in self.proc.stdout:
            line = json.loads(text)
            if line.get("event") == "mcp-request":
                with self._lock:
                    self.requests.append(line["payload"])
                if self.on_request:
                    threading.Thread(target=self.on_request, args=(self, line["payload"]),
                                     daemon=True).start()
            elif "id" in line:
                with self._lock:
                    box = self._answers.pop(line["id"], None)
                if box:
                    box.put(line)

    def call(self, cmd, args=None, timeout=30):
        """Runs one command and answers its result line ({"ok": ...} or {"err": ...})."""
        call_id = next(self._ids)
        box = queue.Queue()
        text = json.dumps({"id": call_id, "cmd": cmd, "args": args or {}}) + "\n"
        with self._lock:
            self._answers[call_id] = box
            self.proc.stdin.write(text)
            self.proc.stdin.flush()
        line = box.get(timeout=timeout)
        line.pop("id")
        return line

    def respond(self, request_id, status, body, session_id=None):
        args = {"id": request_id, "status": status, "body": body}
        if session_id is not None:
            args["sessionId"] = session_id
        return self.call("mcp_respond", args)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
        self._reader.join(timeout=10)
        self.proc.stdout.close()
        return self.proc.returncode


class WebApp:
    """Answers MCP the way the web app would: one session, one tool "echo"."""

    SESSION = "vt-session-1"

    def __init__(self, code):
        self.code = code
        self.notes = []  # (method, sessionId or None, status)

    def __call__(self, harness, payload):
        message = json.loads(payload["body"])
        method = message.get("method")
        session = payload.get("sessionId")
        if payload["authorization"] != self.code:
            status, body = 401, json.dumps({"jsonrpc": "2.0", "id": message.get("id"),
                                            "error": {"code": -32001, "message": "Unknown code"}})
        elif "id" not in message:
            status, body = 202, ""
        elif method == "initialize":
            status, body = 200, self._result(message, {
                "protocolVersion": message["params"]["protocolVersion"],
                "capabilities": {"tools": {}},
                "serverInfo": {"name": "vellumtide", "version": "test"}})
        elif session != self.SESSION:
            status, body = 404, self._error(message, "Unknown session")
        elif method == "tools/list":
            status, body = 200, self._result(message, {"tools": [{
                "name": "echo", "description": "Says the text back.",
                "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}},
                                "required": ["text"]}}]})
        elif method == "tools/call":
            text = message["params"]["arguments"]["text"]
            status, body = 200, self._result(message, {
                "content": [{"type": "text", "text": "echo: " + text}]})
        else:
            status, body = 200, self._error(message, "Method not found", -32601)
        self.notes.append((method, session, status))
        harness.respond(payload["id"], status, body, self.SESSION)

    @staticmethod
    def _result(message, result):
        return json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result})

    @staticmethod
    def _error(message, text, code=-32001):
        return json.dumps({"jsonrpc": "2.0", "id": message["id"],
                           "error": {"code": code, "message": text}})
