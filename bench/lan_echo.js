// The peer of lan_bench: a Node `ws` echo server, each text sent back as it came.
// usage: node lan_echo.js    -> prints "<port> <pid>" once it listens; ends on SIGTERM.
"use strict";
const path = require("node:path");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "tests", "peers", "package.json"));
const { WebSocketServer } = peers("ws");

const server = new WebSocketServer({host: "127.0.0.1", port: 0});
server.on("connection", (ws) => ws.on("message", (data, binary) => ws.send(data, {binary})));
server.on("listening", () => console.log(`${server.address().port} ${process.pid}`));
