// The client of lan_bench, and its peer: a Node `ws` echo server in a process of its own.
// usage: node lan_echo.js <host's port> <messages per round> <rounds>
// Each round runs, for each server in turn, (a) a pipelined run with 64 messages in flight,
// timing the whole run, and (b) a ping-pong run of messages/10 one at a time, timing each round
// trip. Prints medians over the rounds as one JSON object.
"use strict";
const path = require("node:path");
const { fork } = require("node:child_process");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "tests", "peers", "package.json"));
const WebSocket = peers("ws");

if (process.argv[2] === "--serve") {
  const server = new WebSocket.WebSocketServer({host: "127.0.0.1", port: 0});
  server.on("connection", (ws) => ws.on("message", (data) => ws.send(data, {binary: false})));
  server.on("listening", () => process.send(server.address().port));
  return;
}

const [hostPort, count, rounds] = process.argv.slice(2).map(Number);
const TEXT = JSON.stringify({kind: "frame", n: 0, pad: "x".repeat(40)});  // ~64 bytes
const WINDOW = 64;

const connect = (port) => new Promise((resolve, reject) => {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
  ws.on("open", () => resolve(ws));
  ws.on("error", reject);
});

// Answers messages per second with WINDOW messages in flight.
function pipelined(ws, n) {
  return new Promise((resolve) => {
    let sent = 0, got = 0;
    const start = process.hrtime.bigint();
    const onMessage = () => {
      got++;
      if (sent < n) { ws.send(TEXT); sent++; }
      if (got === n) {
        ws.off("message", onMessage);
        resolve(n / (Number(process.hrtime.bigint() - start) / 1e9));
      }
    };
    ws.on("message", onMessage);
    for (; sent < Math.min(WINDOW, n); sent++) ws.send(TEXT);
  });
}

// Answers the sorted round trips in microseconds, one message at a time.
function pingPong(ws, n) {
  return new Promise((resolve) => {
    const times = [];
    let start;
    const next = () => { start = process.hrtime.bigint(); ws.send(TEXT); };
    const onMessage = () => {
      times.push(Number(process.hrtime.bigint() - start) / 1e3);
      if (times.length === n) {
        ws.off("message", onMessage);
        resolve(times.sort((a, b) => a - b));
      } else {
        next();
      }
    };
    ws.on("message", onMessage);
    next();
  });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function main() {
  const child = fork(__filename, ["--serve"], {stdio: "inherit"});
  const wsPort = await new Promise((resolve) => child.once("message", resolve));
  const targets = {host: await connect(hostPort), ws: await connect(wsPort)};
  const seen = {host: {rate: [], p50: [], p99: []}, ws: {rate: [], p50: [], p99: []}};
  // Warm-up, not counted.
  for (const ws of Object.values(targets)) { await pipelined(ws, 2000); await pingPong(ws, 200); }
  for (let r = 0; r < rounds; r++) {
    for (const [name, ws] of Object.entries(targets)) {
      seen[name].rate.push(await pipelined(ws, count));
      const trips = await pingPong(ws, Math.max(100, Math.floor(count / 10)));
      seen[name].p50.push(pct(trips, 0.5));
      seen[name].p99.push(pct(trips, 0.99));
    }
  }
  const out = {};
  for (const [name, s] of Object.entries(seen)) {
    out[name] = {messagesPerSecond: Math.round(median(s.rate)),
                 p50us: Math.round(median(s.p50)), p99us: Math.round(median(s.p99))};
  }
  out.throughputRatio = +(out.host.messagesPerSecond / out.ws.messagesPerSecond).toFixed(2);
  console.log(JSON.stringify(out));
  for (const ws of Object.values(targets)) ws.terminate();
  child.kill();
}

main().catch((e) => { console.error(e); process.exit(1); });
