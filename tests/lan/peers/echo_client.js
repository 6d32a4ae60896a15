// A phone that says a few things and waits for them to come back.
// usage: node echo_client.js <ws URL> <text>...
// Prints {"echoes": [...]} as one JSON line once every text has come back and the phone's close
// has been answered.
"use strict";
const path = require("node:path");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "..", "peers", "package.json"));
const WebSocket = peers("ws");

const [url, ...texts] = process.argv.slice(2);
const echoes = [];
const ws = new WebSocket(url);
ws.on("open", () => texts.forEach((t) => ws.send(t)));
ws.on("message", (data) => {
  echoes.push(data.toString("utf8"));
  if (echoes.length === texts.length) ws.close();
});
ws.on("error", (e) => {
  console.error(String(e.message));
  process.exit(1);
});
ws.on("close", () => {
  console.log(JSON.stringify({echoes}));
  process.exit(0);
});
