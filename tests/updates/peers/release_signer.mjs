// Signs as the maker's tool would, with an ML-DSA-65 and Ed25519 implementation independent of
// ours (@noble/post-quantum, @noble/curves, pinned under tests/peers/).
//
// node release_signer.mjs mldsa
//     ML-DSA-65 keys from fixed seeds and signatures with contexts of 0, 1, 21 and 255 bytes:
//     a JSON array of {publicKey, message, context, signature}, all hex.
// node release_signer.mjs manifests <context> <sha256> <version>...
//     One key pair of each algorithm from fixed seeds and, per version, a signed release
//     manifest: {mldsa65Key, ed25519Key, keyId, manifests: [{manifest, canonical, mldsa65,
//     ed25519}]}, keys and signatures in standard Base64.
import { createHash } from "node:crypto";

const peers = new URL("../../peers/node_modules/@noble/", import.meta.url);
const { ml_dsa65 } = await import(new URL("post-quantum/ml-dsa.js", peers));
const { ed25519 } = await import(new URL("curves/ed25519.js", peers));

const hex = (bytes) => Buffer.from(bytes).toString("hex");
const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const seed = (byte) => new Uint8Array(32).fill(byte);
const text = (s) => new TextEncoder().encode(s);

// The canonical form of the values these manifests hold: keys in UTF-8 byte order, strings as
// JSON.stringify writes them, integers plainly, other numbers with a fraction or exponent.
function canonical(value) {
  if (Array.isArray(value)) return "[" + value.map(canonical).join(",") + "]";
  if (value !== null && typeof value === "object") {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return "{" + keys.map((k) => JSON.stringify(k) + ":" + canonical(value[k])).join(",") + "}";
  }
  if (typeof value === "number" && !Number.isInteger(value))
    return String(value).replace("e+", "e");
  return JSON.stringify(value);
}

const mode = process.argv[2];
if (mode === "mldsa") {
  const cases = [];
  const contexts = [
    new Uint8Array(0),
    text("v"),
    text("vellumtide-release-v1"),
    new Uint8Array(255).map((_, i) => i),
  ];
  for (let k = 0; k < 3; k++) {
    const keys = ml_dsa65.keygen(seed(0x40 + k));
    for (const [i, context] of contexts.entries()) {
      const message = text(`message ${k}.${i} ` + "x".repeat(97 * i));
      const signature = ml_dsa65.sign(message, keys.secretKey, { context });
      cases.push({
        publicKey: hex(keys.publicKey),
        message: hex(message),
        context: hex(context),
        signature: hex(signature),
      });
    }
  }
  console.log(JSON.stringify(cases));
} else if (mode === "manifests") {
  const [context, sha256, ...versions] = process.argv.slice(3);
  const pq = ml_dsa65.keygen(seed(0x51));
  const edSecret = seed(0x52);
  const mldsa65Key = b64(pq.publicKey);
  const ed25519Key = b64(ed25519.getPublicKey(edSecret));
  const keyId = createHash("sha256").update(`${mldsa65Key}.${ed25519Key}`).digest("hex").slice(0, 16);
  const manifests = versions.map((version) => {
    const manifest = {
      version,
      kind: "desktop",
      format: "vellumtide-release/1",
      id: version,
      keyId,
      notes: "Caf\u00e9 \u00fcber/alles \"quoted\"\tend",
      size: 2.5,
      build: 42,
      files: [
        { sha256: "0".repeat(64), name: "vellumtide-other.tar.gz" },
        { sha256, name: `vellumtide-${version}-linux-x86_64.tar.gz` },
      ],
      Z: { "\u00e9": 1, e: 2, E: [true, false, null] },
    };
    const signed = canonical(manifest);
    const message = text(context + "\n" + signed);
    return {
      manifest,
      canonical: signed,
      mldsa65: b64(ml_dsa65.sign(message, pq.secretKey, { context: text(context) })),
      ed25519: b64(ed25519.sign(message, edSecret)),
    };
  });
  console.log(JSON.stringify({ mldsa65Key, ed25519Key, keyId, manifests }));
} else {
  console.error("usage: release_signer.mjs mldsa | manifests <context> <sha256> <version>...");
  process.exit(2);
}
