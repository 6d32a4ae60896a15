// A real SMTP submission server with STARTTLS (`smtp-server`, pinned under tests/peers/) for the
// mail socket tests. Usage: node smtp_server.js ADDRESS PORT CERT KEY
// Prints {"listening": PORT} once it takes connections, then one line per message received
// ({"from": ..., "to": [...], "size": N, "secure": bool}).

const fs = require("node:fs");
const path = require("node:path");
const { createRequire } = require("node:module");

const peers = createRequire(path.join(__dirname, "..", "..", "peers", "package.json"));
const { SMTPServer } = peers("smtp-server");

const [address, port, cert, key] = process.argv.slice(2);
const say = (line) => process.stdout.write(JSON.stringify(line) + "\n");

const server = new SMTPServer({
  name: "smtp.test",
  key: fs.readFileSync(key),
  cert: fs.readFileSync(cert),
  authOptional: true,
  disabledCommands: ["AUTH"],
  logger: false,
  onData(stream, session, done) {
    let size = 0;
    stream.on("data", (chunk) => { size += chunk.length; });
    stream.on("end", () => {
      say({
        from: session.envelope.mailFrom.address,
        to: session.envelope.rcptTo.map((r) => r.address),
        size,
        secure: session.secure,
      });
      done();
    });
  },
});
server.on("error", (e) => say({ error: String(e) }));
server.listen(Number(port), address, () => say({ listening: Number(port) }));
