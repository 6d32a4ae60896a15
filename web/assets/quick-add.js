// The quick-add box: a line of words plus a kind, handed to the app through the host.
import { failureText } from "./dom.js";

const vt = window.__VELLUMTIDE__;
const KINDS = ["task", "event", "meal", "workout", "habit"];
const HIDE_AFTER_OK_MS = 1300;
const STILL_OPENING_MS = 5000;

const input = document.getElementById("quick-input");
const message = document.getElementById("quick-message");
const chips = [...document.querySelectorAll("#quick-kinds .chip")];

let kind = "task";
let lastId = null;   // id of the last submission, to match its result
let busy = false;    // a submission is waiting for its answer; editing the text clears it
let waitTimer = 0;
let hideTimer = 0;

function say(text, state = "idle") {
  message.textContent = text;
  message.title = text;
  message.dataset.state = state;
}

function setKind(next, focusChip = false) {
  if (!KINDS.includes(next)) return;
  kind = next;
  for (const chip of chips) {
    const on = chip.dataset.kind === next;
    chip.setAttribute("aria-checked", String(on));
    chip.tabIndex = on ? 0 : -1;
    if (on && focusChip) chip.focus();
  }
  document.body.dataset.kind = next;
}

function clearTimers() {
  clearTimeout(waitTimer);
  clearTimeout(hideTimer);
  waitTimer = hideTimer = 0;
}

function newId() {
  if (crypto.randomUUID) return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

async function hide() {
  clearTimers();
  if (!vt) return;
  try {
    await vt.invoke("quick_add_hide");
  } catch (err) {
    say(failureText(err), "error");
  }
}

function reset() {
  clearTimers();
  lastId = null;
  busy = false;
  input.value = "";
  setKind("task");
  say("");
  input.focus();
}

async function submit() {
  const text = input.value.trim();
  if (!text || busy) return;
  if (!vt) return say("Not running inside Vellumtide desktop.");
  clearTimers();
  const id = newId();
  lastId = id;
  busy = true;
  say("Adding…");
  waitTimer = setTimeout(() => {
    if (lastId === id) say("Vellumtide is still opening…");
  }, STILL_OPENING_MS);
  try {
    await vt.invoke("quick_add_submit", { id, text, kind });
  } catch (err) {
    if (lastId !== id) return;
    clearTimers();
    busy = false;
    say(failureText(err), "error");
  }
}

function onResult(payload) {
  if (!payload || payload.id === undefined || payload.id !== lastId) return;
  clearTimers();
  busy = false;
  const ok = payload.ok === true;
  say(String(payload.message ?? (ok ? "Added." : "Could not add that.")), ok ? "ok" : "error");
  if (ok) hideTimer = setTimeout(hide, HIDE_AFTER_OK_MS);
}

input.addEventListener("input", () => {
  busy = false;
  if (message.dataset.state === "error") say("");
});

document.addEventListener("keydown", (e) => {
  if (e.isComposing) return;
  if (e.key === "Escape") {
    e.preventDefault();
    hide();
    return;
  }
  if (e.ctrlKey && !e.altKey && !e.metaKey) {
    const digit = /^Digit([1-5])$/.exec(e.code)?.[1] ?? (/^[1-5]$/.test(e.key) ? e.key : null);
    if (digit) {
      e.preventDefault();
      setKind(KINDS[Number(digit) - 1]);
      return;
    }
  }
  if (e.key === "Enter" && !e.shiftKey) {
    e.preventDefault();
    submit();
    return;
  }
  if (e.target.classList?.contains("chip") && (e.key === "ArrowRight" || e.key === "ArrowLeft")) {
    e.preventDefault();
    const step = e.key === "ArrowRight" ? 1 : -1;
    setKind(KINDS[(KINDS.indexOf(kind) + step + KINDS.length) % KINDS.length], true);
  }
});

for (const chip of chips) {
  chip.addEventListener("mousedown", (e) => e.preventDefault()); // keep the focus in the text field
  chip.addEventListener("click", () => {
    setKind(chip.dataset.kind);
    if (document.activeElement !== chip) input.focus();
  });
}

window.addEventListener("focus", () => {
  if (document.activeElement === document.body) input.focus();
});

setKind("task");
input.focus();

if (vt) {
  vt.listen("quick-add-open", reset).catch((err) => say(failureText(err), "error"));
  vt.listen("quick-add-result", (e) => onResult(e?.payload)).catch((err) => say(failureText(err), "error"));
} else {
  say("Not running inside Vellumtide desktop.");
}
