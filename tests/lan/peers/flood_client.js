// A phone that sends numbered texts as fast as it can, without waiting for anything.
// usage: node flood_client.js <ws URL> <count> <size>
// Each text is its number, a colon and padding to `size` bytes. Prints {"sent": count} once the
// link closes the connection.
"use strict";
const path = require("node:path");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "..", "peers", "package.json"));
const WebSocket = peers("ws");

const [url, count, size] = [process.argv[2], Number(process.argv[3]), Number(process.argv[4])];
const ws = new WebSocket(url);
ws.on("open", () => {
  for (let i = 0; i < count; i++) {
    const head = `${i}:`;
    ws.send(head + "f".repeat(size - head.length));
  }
});
ws.on("error", (e) => {
  console.error(String(e.message));
  process.exit(1);
});
ws.on("close", () => {
  console.log(JSON.stringify({sent: count}));
  process.exit(0);
});
