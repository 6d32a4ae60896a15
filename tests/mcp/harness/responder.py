"""A stand-in for the web app's side of the agent endpoint: answers the harness's "mcp-request"
events with mcp_respond, as the web app would."""

import json


def respond(harness, request_id, status, body, session_id=None):
    """mcp_respond through `harness` (a harness_driver.Harness); answers its result line."""
    args = {"id": request_id, "status": status, "body": body}
    if session_id is not None:
        args["sessionId"] = session_id
    return harness.call("mcp_respond", args)


class WebApp:
    """Answers MCP the way the web app would: one session, one tool "echo". Pass it as the
    harness's on_event."""

    SESSION = "vt-session-1"

    def __init__(self, code):
        self.code = code
        self.notes = []  # (method, sessionId or None, status)

    def __call__(self, harness, line):
        if line["event"] != "mcp-request":
            return
        payload = line["payload"]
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
        respond(harness, payload["id"], status, body, self.SESSION)

    @staticmethod
    def _result(message, result):
        return json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result})

    @staticmethod
    def _error(message, text, code=-32001):
        return json.dumps({"jsonrpc": "2.0", "id": message["id"],
                           "error": {"code": code, "message": text}})
