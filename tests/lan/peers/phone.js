// A phone as the link sees it: real WebSocket clients (the `ws` package) and plain TCP
// connections, driven by JSON lines on standard input, reporting what they see as JSON lines on
// standard output. Every connection has a name chosen by the driver.
//
// In:  {"op":"open","name":"a","url":"ws://127.0.0.1:1234/any/path"}
//      {"op":"text","name":"a","text":"hi"} or {"op":"text","name":"a","size":81920}
//      {"op":"binary","name":"a"}   {"op":"close","name":"a"}   {"op":"ping","name":"a"}
//      {"op":"tcp","name":"t","port":1234,"send":"GET / HTTP/1.1\r\n\r\n"}  ("send" optional)
//      {"op":"pause","name":"a"}  {"op":"resume","name":"a"}  (stop and go on reading the socket)
//      {"op":"vanish","name":"a"}  (the socket is dropped without a word, as a phone out of range)
//      {"op":"flood","name":"a"}  (stops reading and sends pings until the server's answers back
//                                  up: reports "stuck" once 1 MiB of its own pings wait unsent)
// Out: {"name":"a","ev":"open"}  {"name":"a","ev":"message","size":2,"text":"hi"}
//      {"name":"a","ev":"pong"}  {"name":"a","ev":"close","code":1005,"reason":""}
//      {"name":"t","ev":"data","text":"..."}  {"name":"t","ev":"end"}
//      {"name":"a","ev":"stuck","pings":N} or {"name":"a","ev":"not-stuck","pings":N}

"use strict";
const net = require("node:net");
const path = require("node:path");
const readline = require("node:readline");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "..", "peers", "package.json"));
const WebSocket = peers("ws");

const connections = new Map();
const say = (line) => process.stdout.write(JSON.stringify(line) + "\n");

function open({name, url}) {
  // What a phone offers: no subprotocol; the server must not answer with an extension.
  const ws = new WebSocket(url, {perMessageDeflate: true, maxPayload: 1 << 20});
  connections.set(name, ws);
  ws.on("upgrade", (res) => {
    say({name, ev: "upgrade", protocol: res.headers["sec-websocket-protocol"] ?? null,
         extensions: res.headers["sec-websocket-extensions"] ?? null});
  });
  ws.on("open", () => say({name, ev: "open"}));
  ws.on("message", (data, binary) => {
    const text = data.toString("utf8");
    say({name, ev: "message", binary, size: data.length, text: text.length <= 64 ? text : null});
  });
  ws.on("pong", () => say({name, ev: "pong"}));
  ws.on("error", (e) => say({name, ev: "error", message: String(e.message)}));
  ws.on("close", (code, reason) => say({name, ev: "close", code, reason: reason.toString()}));
}

function tcp({name, port, send}) {
  const socket = net.connect(port, "127.0.0.1");
  connections.set(name, socket);
  socket.on("connect", () => {
    say({name, ev: "connected"});
    if (send) socket.write(send);
  });
  socket.on("data", (d) => say({name, ev: "data", text: d.toString("latin1")}));
  socket.on("error", (e) => say({name, ev: "error", message: String(e.message)}));
  socket.on("close", () => say({name, ev: "end"}));
}

// Pings of the largest size, sent while reading nothing: the server's pongs fill both sockets'
// buffers, then its reads stop and our own pings back up. Bounded: at most 400000 pings.
function flood({name}) {
  const ws = connections.get(name);
  if (!ws._socket) return say({name, ev: "not-stuck", pings: 0});  // already closed
  ws._socket.pause();
  const payload = Buffer.alloc(125, 0x70);
  let pings = 0;
  const step = () => {
    if (ws.readyState !== WebSocket.OPEN) return say({name, ev: "not-stuck", pings});
    for (let i = 0; i < 2000; i++, pings++) ws.ping(payload);
    if (ws.bufferedAmount > (1 << 20)) return say({name, ev: "stuck", pings});
    if (pings >= 400000) return say({name, ev: "not-stuck", pings});
    setTimeout(step, 5);
  };
  step();
}

const ops = {
  flood,
  // A connection already closed has no socket left to pause or resume.
  pause: ({name}) => connections.get(name)._socket?.pause(),
  vanish: ({name}) => {
    const c = connections.get(name);
    (c.terminate ?? c.destroy).call(c);
  },
  resume: ({name}) => connections.get(name)._socket?.resume(),
  open,
  tcp,
  text: ({name, text, size}) => connections.get(name).send(text ?? "x".repeat(size)),
  binary: ({name}) => connections.get(name).send(Buffer.from([1, 2, 3]), {binary: true}),
  close: ({name}) => connections.get(name).close(),
  ping: ({name}) => connections.get(name).ping("are you there"),
};

readline.createInterface({input: process.stdin}).on("line", (text) => {
  const line = JSON.parse(text);
  ops[line.op](line);
});
process.stdin.on("end", () => {
  for (const c of connections.values()) (c.terminate ?? c.destroy).call(c);
  process.exit(0);
});
