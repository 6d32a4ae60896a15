// Desktop panel: what keeps the program running when its window is closed, the quick-add
// shortcut, start at sign-in, the pages' device grants, whether deep links are listened to,
// whether web pages run in the engine's sandbox, and every "quick-add" and "open-link" event as
// it arrives.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

const REASONS = ["agents", "quickAdd", "sharing", "home", "engine"];
const DEVICES = ["microphone", "camera", "clipboard", "screen"];
const GRANTS = [["Allow", true], ["Refuse", false], ["Ask", null]];
// The host keeps no shortcut across runs; like the web app, the console keeps the user's choice
// and sets it again at every start.
const SHORTCUT_KEY = "vellumtide.quickAddShortcut";
const DEFAULT_SHORTCUT = "Ctrl+Alt+Space";
const LOG_LIMIT = 200;

const message = el("p", { class: "note", role: "status" });

// Runs one command; a failure is shown in the panel's status line and answered as undefined.
async function call(label, command, args) {
  try {
    const result = await vt.invoke(command, args);
    if (message.textContent.startsWith(`${label}: `)) message.textContent = "";
    return { ok: true, result };
  } catch (err) {
    message.textContent = `${label}: ${failureText(err)}`;
    return { ok: false };
  }
}

function storedShortcut() {
  try {
    const kept = localStorage.getItem(SHORTCUT_KEY);
    return kept === null ? DEFAULT_SHORTCUT : kept;
  } catch {
    return DEFAULT_SHORTCUT;
  }
}

function keepShortcut(text) {
  try {
    localStorage.setItem(SHORTCUT_KEY, text ?? "");
  } catch {
    // Private browsing or a full store: the choice lasts for this run only.
  }
}

function backgroundSection() {
  const boxes = REASONS.map((reason) => {
    const box = el("input", { type: "checkbox", dataset: { reason } });
    box.addEventListener("change", async () => {
      box.disabled = true;
      const done = await call(`Background ${reason}`, "set_background", { reason, on: box.checked });
      if (!done.ok) box.checked = !box.checked;
      box.disabled = false;
    });
    return el("label", { class: "desktop-check" }, box, el("span", { class: "mono", text: reason }));
  });
  return el("div", { class: "desktop-row" }, el("h3", { text: "Keep running for" }),
            el("div", { class: "desktop-checks" }, ...boxes));
}

function shortcutSection() {
  const current = el("span", { class: "mono desktop-shortcut", text: "…" });
  const error = el("p", { class: "note desktop-error", role: "alert" });
  const field = el("input", { class: "field mono", placeholder: DEFAULT_SHORTCUT,
                              "aria-label": "Quick-add shortcut", autocomplete: "off",
                              spellcheck: "false" });
  let section = null;
  const apply = async (text) => {
    const args = text ? { shortcut: text } : {};
    section?.setAttribute("aria-busy", "true");
    const done = await call("Quick-add shortcut", "quick_add_shortcut", args);
    section?.removeAttribute("aria-busy");
    if (!done.ok) return;
    const { shortcut, error: refusal } = done.result;
    current.textContent = shortcut ?? "none";
    current.dataset.shortcut = shortcut ?? "";
    error.textContent = refusal ?? "";
    if (!refusal) keepShortcut(shortcut);
  };
  const form = el("form", { class: "inline-form" }, field,
                  el("button", { class: "button", type: "submit", text: "Set" }),
                  el("button", { class: "button", type: "button", text: "Clear",
                                 onclick: () => apply(null) }));
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    apply(field.value.trim());
  });
  section = el("div", { class: "desktop-row", dataset: { part: "shortcut" } },
                el("h3", { text: "Quick-add shortcut" }),
                el("p", { class: "note" }, "Now: ", current), form, error);
  const kept = storedShortcut();
  field.value = kept;
  apply(kept);
  return section;
}

function autostartSection() {
  const box = el("input", { type: "checkbox", "aria-label": "Start at sign-in" });
  const read = async () => {
    const done = await call("Start at sign-in", "plugin:autostart|is_enabled");
    if (done.ok) box.checked = done.result === true;
  };
  box.addEventListener("change", async () => {
    box.disabled = true;
    await call("Start at sign-in", box.checked ? "plugin:autostart|enable" : "plugin:autostart|disable");
    await read();
    box.disabled = false;
  });
  read();
  return el("div", { class: "desktop-row" }, el("h3", { text: "Start at sign-in" }),
            el("label", { class: "desktop-check" }, box,
               el("span", { text: "Start in the tray when I sign in" })));
}

function accessSection() {
  const rows = DEVICES.map((kind) => {
    const buttons = GRANTS.map(([text, allowed]) => el("button", {
      type: "button", text, dataset: { kind, allowed: String(allowed) },
      "aria-pressed": String(allowed === null),
    }));
    for (const [i, button] of buttons.entries()) {
      button.addEventListener("click", async () => {
        const allowed = GRANTS[i][1];
        const done = await call(`Access ${kind}`, "set_access", { kind, allowed });
        if (!done.ok) return;
        for (const other of buttons) other.setAttribute("aria-pressed", String(other === button));
      });
    }
    return el("div", { class: "desktop-grant" }, el("span", { class: "mono", text: kind }),
              el("div", { class: "segmented", role: "group", "aria-label": kind }, ...buttons));
  });
  return el("div", { class: "desktop-row" }, el("h3", { text: "Device access" }), ...rows);
}

function linksSection() {
  const box = el("input", { type: "checkbox", "aria-label": "Listen for deep links" });
  box.addEventListener("change", async () => {
    box.disabled = true;
    const done = await call("Deep links", "links_ready", { on: box.checked });
    if (!done.ok) box.checked = !box.checked;
    box.disabled = false;
  });
  return el("div", { class: "desktop-row" }, el("h3", { text: "Deep links" }),
            el("label", { class: "desktop-check" }, box,
               el("span", { text: "Listen for deep links (open-link events)" })));
}

function sandboxSection() {
  const state = el("p", { class: "note", role: "status", dataset: { sandboxed: "" }, text: "…" });
  call("Web sandbox", "plugin:desktop|web_sandbox").then((done) => {
    if (!done.ok) return;
    const { sandboxed, reason } = done.result;
    state.dataset.sandboxed = String(sandboxed);
    state.textContent = sandboxed
      ? "Web pages run in their sandbox."
      : `Web pages run without their sandbox: ${reason}.`;
  });
  return el("div", { class: "desktop-row", dataset: { part: "sandbox" } },
            el("h3", { text: "Web sandbox" }), state);
}

function eventLog() {
  const list = el("ol", { class: "desktop-events", "aria-label": "Quick-add and open-link events" });
  for (const name of ["quick-add", "open-link"]) {
    vt.listen(name, ({ payload }) => {
      list.append(el("li", { class: "mono", dataset: { event: name } },
                     el("strong", { text: name }), " ", JSON.stringify(payload)));
      while (list.childElementCount > LOG_LIMIT) list.firstElementChild.remove();
    });
  }
  return el("div", { class: "desktop-row" }, el("h3", { text: "Events" }), list);
}

function mount() {
  if (!vt) return;
  const panel = el("section", { class: "panel desktop-panel", "aria-label": "Desktop" },
    el("div", { class: "panel-head" }, el("h2", { text: "Desktop" })),
    backgroundSection(), shortcutSection(), autostartSection(), accessSection(), linksSection(),
    sandboxSection(), eventLog(), message);
  document.body.append(panel);
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
