// The host console: desktop facts, every command with a form to call it, and a live log.
import { COMMANDS, AREA_NAMES, CHANNEL_PLACEHOLDER } from "./commands.js";
import { el, failureText } from "./dom.js";

const vt = window.__VELLUMTIDE__;
const NOT_BUILT = "Not available in this build yet.";
const HOST_EVENTS = [
  "open-link", "quick-add-open", "quick-add", "quick-add-result", "update-unsigned", "update-ready",
  "update-refused", "mcp-request", "lan-open", "lan-closed", "lan-frame",
];
const LOG_LIMIT = 1500;
const BODY_LIMIT = 8000;

const $ = (id) => document.getElementById(id);

function describe(value) {
  if (value instanceof ArrayBuffer) value = new Uint8Array(value);
  if (value instanceof Uint8Array) {
    const head = Array.from(value.subarray(0, 32), (b) => b.toString(16).padStart(2, "0")).join(" ");
    const more = value.length > 32 ? " …" : "";
    return `Uint8Array · ${value.length.toLocaleString()} bytes${value.length ? `\n${head}${more}` : ""}`;
  }
  if (value === undefined) return "(no value)";
  if (typeof value === "string") return JSON.stringify(value);
  try {
    return JSON.stringify(value, null, 2);
  } catch {
    return String(value);
  }
}

// ---------------------------------------------------------------- log

const logEl = $("log");
const latestBtn = $("log-latest");
let stickToBottom = true;

function atBottom() {
  return logEl.scrollTop + logEl.clientHeight >= logEl.scrollHeight - 24;
}

logEl.addEventListener("scroll", () => {
  stickToBottom = atBottom();
  if (stickToBottom) latestBtn.hidden = true;
});
latestBtn.addEventListener("click", () => {
  stickToBottom = true;
  logEl.scrollTop = logEl.scrollHeight;
  latestBtn.hidden = true;
});
$("log-clear").addEventListener("click", () => {
  logEl.replaceChildren();
  stickToBottom = true;
  latestBtn.hidden = true;
});

function timestamp() {
  const d = new Date();
  const pad = (n, w = 2) => String(n).padStart(w, "0");
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

// kind: "event" | "channel" | "result" | "error"
function log(kind, name, body, extra = {}) {
  const follow = stickToBottom || atBottom();
  let text = typeof body === "string" && kind === "error" ? body : describe(body);
  if (text.length > BODY_LIMIT) text = `${text.slice(0, BODY_LIMIT)}\n… (${text.length - BODY_LIMIT} more characters)`;
  const muted = kind === "error" && text === NOT_BUILT;
  const label = { event: "event", channel: "channel", result: "result", error: muted ? "not yet" : "failed" }[kind];
  const entry = el("div", {
    class: `log-entry${muted ? " muted" : ""}`,
    dataset: { kind, name, ...extra },
  },
  el("div", { class: "log-line" },
    el("time", { text: timestamp() }),
    el("span", { class: `badge badge-${kind}`, text: label }),
    el("span", { class: "log-name mono", text: name }),
    extra.channel ? el("span", { class: "log-extra", text: `#${extra.channel}${extra.arg ? ` · ${extra.arg}` : ""}` }) : null),
  text ? el("pre", { class: "log-body mono", text }) : null);
  logEl.append(entry);
  while (logEl.childElementCount > LOG_LIMIT) logEl.firstElementChild.remove();
  if (follow) {
    logEl.scrollTop = logEl.scrollHeight;
    stickToBottom = true;
  } else {
    latestBtn.hidden = false;
  }
}

// ---------------------------------------------------------------- desktop facts

const FACT_LABELS = { version: "Version", os: "System", arch: "Architecture", enginePort: "Engine port", builtIn: "Built-in" };

function factValue(key, value) {
  if (value === null || value === undefined || value === "") return "—";
  if (typeof value === "boolean") return value ? "Yes" : "No";
  if (key === "enginePort" && value === 0) return "—";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

function showFacts(info) {
  const box = $("desktop-info");
  const keys = [...Object.keys(FACT_LABELS), ...Object.keys(info ?? {}).filter((k) => !(k in FACT_LABELS))];
  box.replaceChildren(...keys.map((key) =>
    el("div", { class: "fact", dataset: { fact: key } },
      el("dt", { text: FACT_LABELS[key] ?? key }),
      el("dd", { class: "mono", text: info ? factValue(key, info[key]) : "—" }))));
  box.removeAttribute("aria-busy");
}

async function loadFacts() {
  const box = $("desktop-info");
  if (!vt) {
    showFacts(null);
    box.dataset.state = "unavailable";
    return;
  }
  try {
    const info = await vt.invoke("desktop_info");
    showFacts(info);
    box.dataset.ready = "true";
    log("result", "desktop_info", info);
  } catch (err) {
    showFacts(null);
    box.dataset.state = "error";
    box.title = failureText(err);
    log("error", "desktop_info", failureText(err));
  }
}

// ---------------------------------------------------------------- events

const subscriptions = new Map(); // name -> unlisten function (null while pending)
const chipsEl = $("subscriptions");

function renderSubscriptions() {
  chipsEl.replaceChildren(...[...subscriptions.keys()].map((name) => {
    const removable = !HOST_EVENTS.includes(name);
    return el("span", { class: `chip${removable ? " custom" : ""}`, dataset: { event: name } },
      el("span", { class: "mono", text: name }),
      removable ? el("button", {
        type: "button", class: "chip-x", "aria-label": `Stop listening to ${name}`, text: "×",
        onclick: () => unsubscribe(name),
      }) : null);
  }));
}

async function subscribe(name) {
  if (!vt || !name || subscriptions.has(name)) return;
  subscriptions.set(name, null);
  renderSubscriptions();
  try {
    const unlisten = await vt.listen(name, (e) => log("event", e?.event ?? name, e?.payload, { listener: e?.id ?? "" }));
    subscriptions.set(name, unlisten);
  } catch (err) {
    subscriptions.delete(name);
    renderSubscriptions();
    log("error", name, `Could not listen: ${failureText(err)}`);
  }
}

async function unsubscribe(name) {
  const unlisten = subscriptions.get(name);
  subscriptions.delete(name);
  renderSubscriptions();
  try {
    await unlisten?.();
  } catch (err) {
    log("error", name, `Could not stop listening: ${failureText(err)}`);
  }
}

$("subscribe-form").addEventListener("submit", (e) => {
  e.preventDefault();
  const input = $("subscribe-name");
  const name = input.value.trim();
  if (!name) return;
  if (!vt) return log("error", name, "Not running inside Vellumtide desktop.");
  subscribe(name);
  input.value = "";
});

$("emit-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  const name = $("emit-name").value.trim();
  const raw = $("emit-payload").value.trim();
  if (!name) return;
  let payload;
  try {
    payload = raw ? JSON.parse(raw) : undefined;
  } catch (err) {
    return log("error", name, `Payload is not valid JSON: ${err.message}`);
  }
  if (!vt) return log("error", name, "Not running inside Vellumtide desktop.");
  await subscribe(name); // so the round trip shows up here
  try {
    await vt.emit(name, payload);
  } catch (err) {
    log("error", name, `Could not emit: ${failureText(err)}`);
  }
});

// ---------------------------------------------------------------- command list

const listEl = $("command-list");
const filterEl = $("command-filter");
const buttons = new Map(); // name -> button
let selected = null;

function renderList() {
  const groups = AREA_NAMES.map((area) => {
    const items = COMMANDS.filter((c) => c.area === area).map((cmd) => {
      const btn = el("button", {
        type: "button", class: "command", dataset: { command: cmd.name },
        onclick: () => select(cmd, true),
      },
      el("span", { class: "mono", text: cmd.name }),
      cmd.raw ? el("span", { class: "tag", text: "raw" }) : null);
      buttons.set(cmd.name, btn);
      return btn;
    });
    return el("section", { class: "group", dataset: { area } }, el("h3", { text: area }), ...items);
  });
  listEl.replaceChildren(...groups);
}

function applyFilter() {
  const words = filterEl.value.toLowerCase().split(/\s+/).filter(Boolean);
  let shown = 0;
  for (const cmd of COMMANDS) {
    const haystack = [cmd.name, cmd.area, cmd.note, ...cmd.args.map((a) => a.name)].join(" ").toLowerCase();
    const match = words.every((w) => haystack.includes(w));
    buttons.get(cmd.name).hidden = !match;
    if (match) shown += 1;
  }
  for (const group of listEl.children) group.hidden = ![...group.querySelectorAll(".command")].some((b) => !b.hidden);
  $("command-count").textContent = words.length ? `${shown} of ${COMMANDS.length}` : `${COMMANDS.length}`;
  listEl.dataset.empty = String(shown === 0);
}

filterEl.addEventListener("input", applyFilter);
filterEl.addEventListener("keydown", (e) => {
  const first = COMMANDS.find((c) => !buttons.get(c.name).hidden);
  if (e.key === "Enter" && first) select(first, true);
  if (e.key === "ArrowDown" && first) {
    e.preventDefault();
    buttons.get(first.name).focus();
  }
});
listEl.addEventListener("keydown", (e) => {
  if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
  const visible = [...listEl.querySelectorAll(".command")].filter((b) => !b.hidden && !b.parentElement.hidden);
  const i = visible.indexOf(document.activeElement);
  if (i < 0) return;
  e.preventDefault();
  (visible[i + (e.key === "ArrowDown" ? 1 : -1)] ?? (e.key === "ArrowUp" ? filterEl : visible[i])).focus();
});
document.addEventListener("keydown", (e) => {
  const typing = e.target.closest?.("input, textarea");
  if (e.key === "/" && !typing) {
    e.preventDefault();
    filterEl.focus();
    filterEl.select();
  }
});

// ---------------------------------------------------------------- command panel

const argsJson = $("args-json");
const rawText = $("raw-text");
const rawFile = $("raw-file");
const rawHeaders = $("raw-headers");
const drafts = new Map(); // name -> {json} or {text, headers}
let rawMode = "text";
let runSeq = 0;

function saveDraft() {
  if (!selected) return;
  drafts.set(selected.name, selected.raw ? { text: rawText.value, headers: rawHeaders.value } : { json: argsJson.value });
}

function templateText(cmd) {
  return JSON.stringify(cmd.template, null, 2);
}

function select(cmd, focusEditor = false) {
  saveDraft();
  selected = cmd;
  for (const [name, btn] of buttons) btn.setAttribute("aria-current", String(name === cmd.name));
  $("command-panel").dataset.command = cmd.name;
  $("command-title").textContent = cmd.name;
  $("command-area").textContent = cmd.area;
  $("command-note").textContent = cmd.note;
  $("command-args").replaceChildren(...(cmd.raw
    ? [el("tr", {}, el("td", { class: "mono", text: "(body)" }), el("td", { class: "mono", text: "raw bytes + headers" }), el("td"))]
    : cmd.args.length
      ? cmd.args.map((a) => el("tr", { dataset: { arg: a.name } },
        el("td", { class: "mono", text: a.name }),
        el("td", {}, el("span", { class: `type type-${a.type}`, text: a.type })),
        el("td", { class: "optional", text: a.optional ? "optional" : "" })))
      : [el("tr", {}, el("td", { class: "none", colspan: "3", text: "No arguments." }))]));

  const draft = drafts.get(cmd.name);
  $("args-editor").hidden = cmd.raw;
  $("raw-editor").hidden = !cmd.raw;
  if (cmd.raw) {
    rawText.value = draft?.text ?? "";
    rawHeaders.value = draft?.headers ?? JSON.stringify(cmd.rawHeaders, null, 2);
  } else {
    argsJson.value = draft?.json ?? templateText(cmd);
  }
  $("run").disabled = false;
  $("reset-args").disabled = false;
  if (focusEditor) (cmd.raw ? rawText : argsJson).focus();
}

function setRawMode(mode) {
  rawMode = mode;
  $("raw-mode-text").setAttribute("aria-pressed", String(mode === "text"));
  $("raw-mode-file").setAttribute("aria-pressed", String(mode === "file"));
  rawText.hidden = mode !== "text";
  $("raw-text-label").hidden = mode !== "text";
  rawFile.hidden = mode !== "file";
}
$("raw-mode-text").addEventListener("click", () => setRawMode("text"));
$("raw-mode-file").addEventListener("click", () => setRawMode("file"));
rawFile.addEventListener("change", () => {
  const file = rawFile.files[0];
  if (!file) return;
  try { // suggest the chosen file's name as x-file-name
    const headers = JSON.parse(rawHeaders.value || "{}");
    if (headers && typeof headers === "object" && !Array.isArray(headers)) {
      headers["x-file-name"] = file.name;
      rawHeaders.value = JSON.stringify(headers, null, 2);
    }
  } catch { /* leave the user's text alone */ }
});

$("reset-args").addEventListener("click", () => {
  if (!selected) return;
  drafts.delete(selected.name);
  if (selected.raw) {
    rawText.value = "";
    rawHeaders.value = JSON.stringify(selected.rawHeaders, null, 2);
  } else {
    argsJson.value = templateText(selected);
  }
});

function showResult(state, text, meta = "") {
  const box = $("result");
  box.dataset.state = state;
  box.textContent = text;
  $("result-meta").textContent = meta;
}

// Replaces every "<channel>" value with a fresh channel whose messages go to the log.
function withChannels(value, command, path, opened) {
  if (value === CHANNEL_PLACEHOLDER) {
    const channel = new vt.Channel();
    channel.onmessage = (message) => log("channel", command, message, { channel: String(channel.id), arg: path });
    opened.push(`#${channel.id} ${path}`);
    return channel;
  }
  if (Array.isArray(value)) return value.map((v, i) => withChannels(v, command, `${path}[${i}]`, opened));
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) =>
      [k, withChannels(v, command, path ? `${path}.${k}` : k, opened)]));
  }
  return value;
}

async function buildRequest(cmd, opened) {
  if (cmd.raw) {
    let headers;
    try {
      headers = JSON.parse(rawHeaders.value.trim() || "{}");
    } catch (err) {
      throw new Error(`Headers are not valid JSON: ${err.message}`);
    }
    if (!headers || typeof headers !== "object" || Array.isArray(headers)) throw new Error("Headers must be a JSON object.");
    headers = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k, String(v)]));
    const file = rawMode === "file" ? rawFile.files[0] : null;
    if (rawMode === "file" && !file) throw new Error("Choose a file for the body, or switch to Text.");
    const body = file ? new Uint8Array(await file.arrayBuffer()) : new TextEncoder().encode(rawText.value);
    return { args: body, options: { headers } };
  }
  let args;
  try {
    args = JSON.parse(argsJson.value.trim() || "{}");
  } catch (err) {
    throw new Error(`Arguments are not valid JSON: ${err.message}`);
  }
  if (!args || typeof args !== "object" || Array.isArray(args)) throw new Error("Arguments must be a JSON object.");
  return { args: withChannels(args, cmd.name, "", opened), options: {} };
}

async function run() {
  const cmd = selected;
  if (!cmd) return;
  if (!vt) return showResult("muted", "Not running inside Vellumtide desktop.");
  const seq = ++runSeq;
  const opened = [];
  let request;
  try {
    request = await buildRequest(cmd, opened);
  } catch (err) {
    return showResult("error", err.message, `${cmd.name} · not sent`);
  }
  const size = request.args instanceof Uint8Array ? ` · ${request.args.length.toLocaleString()} byte body` : "";
  showResult("pending", `Running ${cmd.name}…`, opened.length ? `channel ${opened.join(", ")} → log` : size.slice(3));
  const started = performance.now();
  const elapsed = () => `${Math.round(performance.now() - started)} ms`;
  try {
    const value = await vt.invoke(cmd.name, request.args, request.options);
    log("result", cmd.name, value);
    if (seq === runSeq) showResult("ok", describe(value), `${cmd.name} · ${elapsed()}${size}`);
  } catch (err) {
    const text = failureText(err);
    log("error", cmd.name, text);
    if (seq === runSeq) showResult(text === NOT_BUILT ? "muted" : "error", text, `${cmd.name} · ${elapsed()}`);
  }
}

$("run").addEventListener("click", run);
for (const area of [argsJson, rawText, rawHeaders]) {
  area.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      run();
    }
  });
}

// ---------------------------------------------------------------- start

renderList();
applyFilter();
select(COMMANDS[0]);
if (!vt) {
  $("host-notice").hidden = false;
  document.body.dataset.host = "missing";
} else {
  document.body.dataset.host = "present";
  for (const name of HOST_EVENTS) subscribe(name);
}
renderSubscriptions();
loadFacts();
