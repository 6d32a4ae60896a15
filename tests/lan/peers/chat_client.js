// A phone that says one thing and then listens.
// usage: node chat_client.js <ws URL> <text>
// Prints each message it receives as a JSON line, then {"close": <code>} when the connection ends.
"use strict";
const path = require("node:path");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "..", "peers", "package.json"));
const WebSocket = peers("ws");

const [url, text] = process.argv.slice(2);
const ws = new WebSocket(url);
ws.on("open", () => ws.send(text));
ws.on("message", (data) => console.log(JSON.stringify({message: data.toString("utf8")})));
ws.on("error", (e) => {
  console.error(String(e.message));
  process.exit(1);
});
ws.on("close", (code) => {
  console.log(JSON.stringify({close: code}));
  process.exit(0);
});
