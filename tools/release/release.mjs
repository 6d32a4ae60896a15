#!/usr/bin/env node
// The maker's release tool for Vellumtide desktop.
//
//   keys --out DIR
//       Makes the ML-DSA-65 and Ed25519 release key pairs: DIR/release-keys.secret (the private
//       halves, encrypted with the passphrase in VELLUMTIDE_RELEASE_PASSPHRASE; mode 0600) and
//       DIR/release-keys.public.json ({mldsa65, ed25519, keyId}).
//   manifest --keys DIR --context TEXT --version V --bundle FILE [--url URL] --out FILE
//       Writes the signed release manifest of a desktop release (publish it at
//       <origin>/releases/desktop/<version>.json).
//   feed --version V --url URL --bundle FILE --minisign-key FILE [--notes TEXT] --out FILE
//       Signs the bundle with minisign (the key's password, if any, from
//       VELLUMTIDE_MINISIGN_PASSWORD) and writes the update feed latest.json.
//   settings --keys DIR --minisign-pub FILE --context TEXT --beta ORIGIN --production ORIGIN
//       Prints the CMake options of a build that trusts these keys and origins.
//
// Private keys and passphrases are never printed. Every error is one line on standard error and
// a non-zero exit.
import { spawnSync } from "node:child_process";
import {
  createCipheriv,
  createDecipheriv,
  createHash,
  randomBytes,
  scryptSync,
} from "node:crypto";
import {
  chmodSync,
  closeSync,
  existsSync,
  fsyncSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  renameSync,
  rmSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { ed25519 } from "@noble/curves/ed25519.js";
import { ml_dsa65 } from "@noble/post-quantum/ml-dsa.js";

class UsageError extends Error {}

const SECRET_FILE = "release-keys.secret";
const PUBLIC_FILE = "release-keys.public.json";
const CONTEXT_BYTES = 21;
const MANIFEST_FORMAT = "vellumtide-release/1";
const PLATFORM = "linux-x86_64";

// ---- Small helpers ------------------------------------------------------------------------------

const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const sha256Hex = (bytes) => createHash("sha256").update(bytes).digest("hex");

function fail(message) {
  throw new UsageError(message);
}

// The key id the program computes from the two key texts exactly as it holds them.
function keyId(mldsa65Text, ed25519Text) {
  return sha256Hex(`${mldsa65Text}.${ed25519Text}`).slice(0, 16);
}

function readFile(path, what) {
  try {
    return readFileSync(path);
  } catch (error) {
    fail(`cannot read ${what} ${path}: ${error.message}`);
  }
}

// Writes the file beside its final name and renames it into place, so that a reader never finds
// half of it; `mode` applies from the first byte on.
function writeAtomically(path, data, mode = 0o644) {
  const target = resolve(path);
  const temporary = join(dirname(target), `.${basename(target)}.${process.pid}`);
  let fd;
  try {
    fd = openSync(temporary, "wx", mode);
    writeSync(fd, data);
    fsyncSync(fd);
    closeSync(fd);
    fd = undefined;
    chmodSync(temporary, mode);
    renameSync(temporary, target);
  } catch (error) {
    if (fd !== undefined) closeSync(fd);
    rmSync(temporary, { force: true });
    fail(`cannot write ${target}: ${error.message}`);
  }
}

// Options of the form --name value; every name must be one the sub-command knows.
function parseOptions(args, known, required) {
  const options = {};
  for (let i = 0; i < args.length; i += 2) {
    const name = args[i];
    if (!name.startsWith("--") || !known.includes(name.slice(2)))
      fail(`unknown option ${JSON.stringify(name)}`);
    if (i + 1 >= args.length) fail(`option ${name} needs a value`);
    if (Object.hasOwn(options, name.slice(2))) fail(`option ${name} is given twice`);
    options[name.slice(2)] = args[i + 1];
  }
  for (const name of required) if (!options[name]) fail(`option --${name} is required`);
  return options;
}

function checkContext(context) {
  if (!/^[\x20-\x7e]*$/.test(context)) fail("the signature context must be printable ASCII");
  if (Buffer.byteLength(context) !== CONTEXT_BYTES)
    fail(`the signature context must be ${CONTEXT_BYTES} bytes, not ${Buffer.byteLength(context)}`);
}

function checkVersion(version) {
  if (!version.trim() || /[\x00-\x1f\x7f]/.test(version))
    fail(`the version ${JSON.stringify(version)} is not a usable version`);
}

// A web-app origin as the program holds it: "https://host[:port]", nothing after.
function checkOrigin(origin, what) {
  let url;
  try {
    url = new URL(origin);
  } catch {
    fail(`the ${what} origin ${JSON.stringify(origin)} is not a URL`);
  }
  if (url.protocol !== "https:" || url.origin !== origin)
    fail(`the ${what} origin must be written as https://host[:port], not ${JSON.stringify(origin)}`);
}

function checkHttpsUrl(text, what) {
  let url;
  try {
    url = new URL(text);
  } catch {
    fail(`the ${what} ${JSON.stringify(text)} is not a URL`);
  }
  if (url.protocol !== "https:") fail(`the ${what} must be an https URL`);
}

// ---- Canonical form -----------------------------------------------------------------------------

// The canonical form the program signs and checks: object members ordered by the UTF-8 bytes of
// their keys, no white space, strings as JSON.stringify writes them (it escapes exactly '"', '\'
// and the control characters, \u00xx in lowercase). Only the value kinds a manifest holds are
// accepted: numbers must be safe integers, written in plain decimal.
function canonical(value) {
  if (Array.isArray(value)) return "[" + value.map(canonical).join(",") + "]";
  if (value === null || typeof value === "boolean") return JSON.stringify(value);
  if (typeof value === "string") {
    if (!value.isWellFormed()) fail("a manifest text is not valid Unicode");
    return JSON.stringify(value);
  }
  if (typeof value === "number") {
    if (!Number.isSafeInteger(value)) fail(`the number ${value} has no agreed canonical form`);
    return String(value);
  }
  if (typeof value === "object") {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return "{" + keys.map((k) => canonical(k) + ":" + canonical(value[k])).join(",") + "}";
  }
  fail(`a manifest cannot hold a ${typeof value}`);
}

// ---- The encrypted private keys -----------------------------------------------------------------

// File layout: magic "VTRELKEYS1\n", then scrypt's log2(N), r and p (one byte each), the 32-byte
// salt, the 12-byte nonce, the 16-byte GCM tag and the ciphertext. The header up to the nonce is
// authenticated with the ciphertext. The plaintext holds the two 32-byte seeds the key pairs
// grow from (FIPS 204's ML-DSA seed, RFC 8032's Ed25519 secret) and the public key texts.
const MAGIC = Buffer.from("VTRELKEYS1\n");
const SCRYPT = { logN: 17, r: 8, p: 1 };

function passphrase() {
  const value = process.env.VELLUMTIDE_RELEASE_PASSPHRASE;
  if (!value) fail("set VELLUMTIDE_RELEASE_PASSPHRASE to the release keys' passphrase");
  return value;
}

function deriveKey(secret, salt, { logN, r, p }) {
  const N = 2 ** logN;
  return scryptSync(secret, salt, 32, { N, r, p, maxmem: 256 * N * r + 1024 * 1024 });
}

function sealSecret(plaintext, secret) {
  const salt = randomBytes(32);
  const nonce = randomBytes(12);
  const header = Buffer.concat([
    MAGIC,
    Buffer.from([SCRYPT.logN, SCRYPT.r, SCRYPT.p]),
    salt,
    nonce,
  ]);
  const cipher = createCipheriv("aes-256-gcm", deriveKey(secret, salt, SCRYPT), nonce);
  cipher.setAAD(header);
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return Buffer.concat([header, cipher.getAuthTag(), body]);
}

function openSecret(file, secret, path) {
  const headerLength = MAGIC.length + 3 + 32 + 12;
  if (file.length < headerLength + 16 || !file.subarray(0, MAGIC.length).equals(MAGIC))
    fail(`${path} is not a release key file`);
  const [logN, r, p] = file.subarray(MAGIC.length, MAGIC.length + 3);
  if (logN < 14 || logN > 22 || r < 1 || r > 32 || p < 1 || p > 16)
    fail(`${path} asks for key derivation settings this tool does not accept`);
  const salt = file.subarray(MAGIC.length + 3, MAGIC.length + 35);
  const nonce = file.subarray(MAGIC.length + 35, headerLength);
  const tag = file.subarray(headerLength, headerLength + 16);
  const decipher = createDecipheriv("aes-256-gcm", deriveKey(secret, salt, { logN, r, p }), nonce);
  decipher.setAAD(file.subarray(0, headerLength));
  decipher.setAuthTag(tag);
  try {
    return Buffer.concat([decipher.update(file.subarray(headerLength + 16)), decipher.final()]);
  } catch {
    fail(`the passphrase does not open ${path} (or the file is damaged)`);
  }
}

function keyPairs(mldsaSeed, edSecret) {
  const pq = ml_dsa65.keygen(mldsaSeed);
  const edPublic = ed25519.getPublicKey(edSecret);
  return {
    mldsaSecret: pq.secretKey,
    edSecret,
    mldsa65: b64(pq.publicKey),
    ed25519: b64(edPublic),
  };
}

function loadKeys(dir) {
  const publicPath = join(dir, PUBLIC_FILE);
  const secretPath = join(dir, SECRET_FILE);
  let published;
  try {
    published = JSON.parse(readFile(publicPath, "the public keys").toString("utf8"));
  } catch (error) {
    if (error instanceof UsageError) throw error;
    fail(`${publicPath} is not JSON`);
  }
  const file = readFile(secretPath, "the private keys");
  const plain = openSecret(file, passphrase(), secretPath);
  let inner;
  try {
    inner = JSON.parse(plain.toString("utf8"));
  } catch {
    fail(`${secretPath} holds no release keys`);
  }
  const keys = keyPairs(Buffer.from(inner.mldsa65Seed, "base64"), Buffer.from(inner.ed25519Secret, "base64"));
  plain.fill(0);
  if (
    published?.mldsa65 !== keys.mldsa65 ||
    published?.ed25519 !== keys.ed25519 ||
    published?.keyId !== keyId(keys.mldsa65, keys.ed25519)
  )
    fail(`${publicPath} does not belong to the private keys in ${secretPath}`);
  return { ...keys, keyId: published.keyId };
}

// ---- Sub-commands -------------------------------------------------------------------------------

function commandKeys(args) {
  const { out } = parseOptions(args, ["out"], ["out"]);
  const secret = passphrase();
  const secretPath = join(out, SECRET_FILE);
  const publicPath = join(out, PUBLIC_FILE);
  for (const path of [secretPath, publicPath])
    if (existsSync(path)) fail(`${path} exists already; release keys are never overwritten`);
  try {
    mkdirSync(out, { recursive: true, mode: 0o700 });
  } catch (error) {
    fail(`cannot make ${out}: ${error.message}`);
  }

  const mldsaSeed = randomBytes(32);
  const edSecret = randomBytes(32);
  const keys = keyPairs(mldsaSeed, edSecret);
  const plain = Buffer.from(
    JSON.stringify({
      mldsa65Seed: b64(mldsaSeed),
      ed25519Secret: b64(edSecret),
      mldsa65: keys.mldsa65,
      ed25519: keys.ed25519,
    }),
  );
  const sealed = sealSecret(plain, secret);
  plain.fill(0);
  mldsaSeed.fill(0);
  edSecret.fill(0);

  const id = keyId(keys.mldsa65, keys.ed25519);
  writeAtomically(secretPath, sealed, 0o600);
  writeAtomically(
    publicPath,
    JSON.stringify({ mldsa65: keys.mldsa65, ed25519: keys.ed25519, keyId: id }, null, 2) + "\n",
  );
  console.log(`wrote ${resolve(secretPath)} (private, encrypted) and ${resolve(publicPath)}`);
  console.log(`key id ${id}`);
}

function commandManifest(args) {
  const options = parseOptions(
    args,
    ["keys", "context", "version", "bundle", "url", "out"],
    ["keys", "context", "version", "bundle", "out"],
  );
  checkContext(options.context);
  checkVersion(options.version);
  if (options.url !== undefined) checkHttpsUrl(options.url, "bundle URL");
  const bundle = readFile(options.bundle, "the bundle");
  const keys = loadKeys(options.keys);

  const file = {
    name: basename(options.bundle),
    platform: PLATFORM,
    sha256: sha256Hex(bundle),
    size: bundle.length,
  };
  if (options.url !== undefined) file.url = options.url;
  const manifest = {
    format: MANIFEST_FORMAT,
    kind: "desktop",
    id: options.version,
    version: options.version,
    keyId: keys.keyId,
    files: [file],
  };
  const context = Buffer.from(options.context, "ascii");
  const message = Buffer.from(options.context + "\n" + canonical(manifest), "utf8");
  const signatures = {
    mldsa65: b64(ml_dsa65.sign(message, keys.mldsaSecret, { context })),
    ed25519: b64(ed25519.sign(message, keys.edSecret)),
  };
  keys.mldsaSecret.fill(0);
  keys.edSecret.fill(0);

  writeAtomically(options.out, JSON.stringify({ manifest, signatures }, null, 2) + "\n");
  const urlForm = options.version.replace(/[^A-Za-z0-9+\-._]/g, "");
  console.log(`wrote ${resolve(options.out)}`);
  console.log(`publish it at <origin>/releases/desktop/${urlForm}.json`);
}

function commandFeed(args) {
  const options = parseOptions(
    args,
    ["version", "url", "bundle", "minisign-key", "notes", "out"],
    ["version", "url", "bundle", "minisign-key", "out"],
  );
  checkVersion(options.version);
  checkHttpsUrl(options.url, "bundle URL");
  readFile(options.bundle, "the bundle");
  readFile(options["minisign-key"], "the minisign secret key");

  const work = mkdtempSync(join(tmpdir(), "vellumtide-feed-"));
  try {
    const signaturePath = join(work, "bundle.minisig");
    const password = process.env.VELLUMTIDE_MINISIGN_PASSWORD ?? "";
    const run = spawnSync(
      "minisign",
      ["-S", "-s", resolve(options["minisign-key"]), "-m", resolve(options.bundle), "-x", signaturePath],
      { input: password ? password + "\n" : "", encoding: "utf8", timeout: 300_000 },
    );
    if (run.error) fail(`cannot run minisign: ${run.error.message}`);
    if (run.status !== 0) {
      if (!password && run.stderr.includes("get_password"))
        fail("the minisign key has a password: set VELLUMTIDE_MINISIGN_PASSWORD");
      const said = `${run.stderr}\n${run.stdout}`
        .split("\n")
        .map((line) => line.replace(/^Password:\s*/, "").trim())
        .filter((line) => line && !line.startsWith("Deriving a key"));
      fail(`minisign could not sign the bundle: ${said.at(-1) ?? `exit status ${run.status}`}`);
    }
    const signature = readFileSync(signaturePath, "utf8");
    const feed = {
      version: options.version,
      notes: options.notes ?? "",
      pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      platforms: { [PLATFORM]: { url: options.url, signature: Buffer.from(signature).toString("base64") } },
    };
    writeAtomically(options.out, JSON.stringify(feed, null, 2) + "\n");
    console.log(`wrote ${resolve(options.out)}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// A value as one shell word: plain when it needs no quoting, else in single quotes.
function shellWord(text) {
  return /^[A-Za-z0-9_+\-=.,/:@%]+$/.test(text) ? text : `'${text.replaceAll("'", `'\\''`)}'`;
}

function commandSettings(args) {
  const options = parseOptions(
    args,
    ["keys", "minisign-pub", "context", "beta", "production"],
    ["keys", "minisign-pub", "context", "beta", "production"],
  );
  checkContext(options.context);
  checkOrigin(options.beta, "beta");
  checkOrigin(options.production, "production");

  const publicPath = join(options.keys, PUBLIC_FILE);
  let published;
  try {
    published = JSON.parse(readFile(publicPath, "the public keys").toString("utf8"));
  } catch (error) {
    if (error instanceof UsageError) throw error;
    fail(`${publicPath} is not JSON`);
  }
  const { mldsa65, ed25519: ed } = published ?? {};
  if (
    typeof mldsa65 !== "string" ||
    typeof ed !== "string" ||
    Buffer.from(mldsa65, "base64").length !== 1952 ||
    Buffer.from(ed, "base64").length !== 32 ||
    published.keyId !== keyId(mldsa65, ed)
  )
    fail(`${publicPath} does not hold an ML-DSA-65 key, an Ed25519 key and their key id`);

  const minisignPub = readFile(options["minisign-pub"], "the minisign public key");
  const lines = minisignPub.toString("utf8").split("\n");
  const key = Buffer.from(lines[1] ?? "", "base64");
  if (
    !lines[0].startsWith("untrusted comment:") ||
    key.length !== 42 ||
    key.subarray(0, 2).toString("latin1") !== "Ed" ||
    lines.slice(2).some((line) => line !== "")
  )
    fail(`${options["minisign-pub"]} is not a minisign public key file`);

  const settings = [
    ["VELLUMTIDE_RELEASE_MLDSA65_KEY", mldsa65],
    ["VELLUMTIDE_RELEASE_ED25519_KEY", ed],
    ["VELLUMTIDE_RELEASE_CONTEXT", options.context],
    ["VELLUMTIDE_UPDATE_KEY", minisignPub.toString("base64")],
    ["VELLUMTIDE_BETA_ORIGIN", options.beta],
    ["VELLUMTIDE_PRODUCTION_ORIGIN", options.production],
  ];
  console.log(settings.map(([name, value]) => shellWord(`-D${name}=${value}`)).join(" "));
}

const commands = {
  keys: commandKeys,
  manifest: commandManifest,
  feed: commandFeed,
  settings: commandSettings,
};

const [name, ...rest] = process.argv.slice(2);
try {
  if (!Object.hasOwn(commands, name ?? ""))
    fail(`usage: release.mjs keys | manifest | feed | settings [--option value]...`);
  commands[name](rest);
} catch (error) {
  if (!(error instanceof UsageError)) throw error;
  console.error(`release: ${error.message}`);
  process.exit(1);
}
