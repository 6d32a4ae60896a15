// The peer of release_bench: @noble/post-quantum (pinned under tests/peers/) verifying the same
// ML-DSA-65 signatures. usage: node mldsa_noble.mjs CASES.json ROUNDS -> the median of ROUNDS
// timed passes over every case, in microseconds per verification, on one line.
import { readFileSync } from "node:fs";

const peers = new URL("../tests/peers/node_modules/@noble/", import.meta.url);
const { ml_dsa65 } = await import(new URL("post-quantum/ml-dsa.js", peers));

const bytes = (hex) => Uint8Array.from(Buffer.from(hex, "hex"));
const cases = JSON.parse(readFileSync(process.argv[2], "utf8")).map((c) => ({
  publicKey: bytes(c.publicKey),
  message: bytes(c.message),
  context: bytes(c.context),
  signature: bytes(c.signature),
}));
const rounds = Number(process.argv[3] ?? 15);
const times = [];
for (let round = 0; round < rounds; round++) {
  const start = process.hrtime.bigint();
  for (const c of cases)
    if (!ml_dsa65.verify(c.signature, c.message, c.publicKey, { context: c.context }))
      throw new Error("a signature did not verify");
  times.push(Number(process.hrtime.bigint() - start) / 1000 / cases.length);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(2));
