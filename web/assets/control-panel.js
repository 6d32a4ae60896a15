// Remote control panel: the screen as the phone sees it (a live preview from control_frame with
// its rate, size and unchanged answers), clicks on the preview sent back with control_pointer,
// typing through control_keys, what this computer offers (control_info), a notice form
// (control_notice) and a command box for a granted folder (control_run).
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

// Where the desktop's portal stands between the host and the screen (Wayland desktops other
// than GNOME), the person at this computer is asked to allow each remote-control session; the
// host's texts for a refused or unanswered request say so. Once one is seen, the panel says it
// up front.
const consentNote = el("p", { class: "note control-consent", hidden: "",
  text: "On this desktop each remote-control session asks the person at this computer to " +
        "allow it: someone there has to answer the desktop’s dialog before the screen, " +
        "pointer and keys can be used." });
const asksEachTime = (text) =>
  text.includes("asked to allow each remote-control session") ||
  text.includes("answered the request to allow remote control");
function failureShown(err) {
  const text = failureText(err);
  if (asksEachTime(text)) consentNote.hidden = false;
  return text;
}

// The live preview. One request at a time: the next starts when the last answer is drawn.
function previewCard() {
  const live = el("input", { type: "checkbox", "aria-label": "Live" });
  const width = el("input", { class: "field mono", type: "number", min: "0", value: "960",
                              "aria-label": "Largest width" });
  const quality = el("input", { class: "field mono", type: "number", min: "0", max: "1",
                                step: "0.05", value: "0.5", "aria-label": "Quality" });
  const figures = el("span", { class: "count control-figures", text: "" });
  const state = el("span", { class: "count", text: "" });
  const picture = el("img", { class: "control-preview", alt: "This computer's screen",
                              style: "max-width: 100%; cursor: crosshair; display: block" });
  let running = false;

  async function loop() {
    if (running) return;
    running = true;
    state.textContent = "";
    let force = true;
    let frames = 0, same = 0, bytes = 0;
    let since = performance.now();
    while (live.checked) {
      const asked = performance.now();
      try {
        const frame = await vt.invoke("control_frame", {
          maxWidth: Number(width.value) || 0, quality: Number(quality.value), force });
        force = false;
        if (frame.same) {
          same += 1;
        } else {
          picture.src = `data:image/jpeg;base64,${frame.data}`;
          frames += 1;
          bytes += Math.floor(frame.data.length * 3 / 4);
        }
        const seconds = (performance.now() - since) / 1000;
        if (seconds >= 1) {
          figures.textContent = `${(frames / seconds).toFixed(1)} frames/s · ` +
            `${frames ? Math.round(bytes / frames / 1024) : 0} KiB/frame · ${same} same`;
          frames = 0;
          bytes = 0;
          since = performance.now();
        }
      } catch (err) {
        state.textContent = failureShown(err);
        live.checked = false;
      }
      // At most about 30 requests a second, and the page draws and takes input between them
      // (a timer, not an animation frame: those stop while the window is hidden).
      const wait = Math.max(0, asked + 33 - performance.now());
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
    running = false;
  }
  live.addEventListener("change", () => { if (live.checked) loop(); });

  picture.addEventListener("click", async (event) => {
    if (!picture.width || !picture.height) return;
    const x = event.offsetX / picture.width;
    const y = event.offsetY / picture.height;
    try {
      await vt.invoke("control_pointer", { event: { action: "click", x, y } });
    } catch (err) {
      state.textContent = failureShown(err);
    }
  });

  return [el("div", { class: "actions" }, el("label", {}, live, " Live"), width, quality,
             figures), state, picture];
}

function keysCard() {
  const text = el("input", { class: "field", placeholder: "text to type",
                             "aria-label": "Text to type" });
  const state = el("span", { class: "count", text: "" });
  const send = async (keys) => {
    try {
      await vt.invoke("control_keys", { keys });
      state.textContent = "";
    } catch (err) {
      state.textContent = failureShown(err);
    }
  };
  const type = el("button", { class: "button primary", type: "button", text: "Type",
                              onclick: async () => { await send({ text: text.value });
                                                     text.value = ""; } });
  const named = ["Enter", "Backspace", "Tab"].map((name) =>
    el("button", { class: "button small", type: "button", text: name,
                   onclick: () => send({ key: name.toLowerCase() }) }));
  return [el("h3", { text: "Keyboard" }), el("div", { class: "actions" }, text, type, ...named),
          state];
}

function infoCard() {
  const shown = el("p", { class: "note mono control-info", text: "" });
  const refresh = el("button", { class: "button small", type: "button", text: "Refresh" });
  const load = async () => {
    try {
      const info = await vt.invoke("control_info");
      const yes = (flag) => (flag ? "yes" : "no");
      shown.textContent = `Screen ${yes(info.frame)} · input ${yes(info.input)} · ` +
        `power ${yes(info.power)} · commands ${yes(info.run)} · ` +
        `hardware address ${info.mac ?? "none"}`;
    } catch (err) {
      shown.textContent = failureText(err);
    }
  };
  refresh.addEventListener("click", load);
  load();
  return [el("div", { class: "panel-head" }, el("h3", { text: "This computer" }), refresh), shown];
}

function noticeCard() {
  const title = el("input", { class: "field", placeholder: "title", "aria-label": "Notice title" });
  const body = el("input", { class: "field", placeholder: "body", "aria-label": "Notice body" });
  const state = el("span", { class: "count", text: "" });
  const show = el("button", { class: "button", type: "button", text: "Show notice" });
  show.addEventListener("click", async () => {
    try {
      await vt.invoke("control_notice", { title: title.value, body: body.value });
      state.textContent = "Shown";
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  return [el("h3", { text: "Notice" }), el("div", { class: "actions" }, title, body, show, state)];
}

function runCard() {
  const folder = el("input", { class: "field mono", placeholder: "/path/to/granted/folder",
                               "aria-label": "Granted folder" });
  const command = el("input", { class: "field mono", placeholder: "ls -l",
                                "aria-label": "Command" });
  const state = el("span", { class: "count", text: "" });
  const output = el("pre", { class: "result mono control-output", "aria-label": "Output" });
  const run = el("button", { class: "button", type: "button", text: "Run" });
  run.addEventListener("click", async () => {
    state.textContent = "Running…";
    output.textContent = "";
    run.disabled = true;
    try {
      const result = await vt.invoke("control_run", { command: command.value,
                                                      folder: folder.value });
      state.textContent = (result.code === null ? "Stopped" : `Exit code ${result.code}`) +
                          (result.cut ? " · output cut" : "");
      output.textContent = result.output;
    } catch (err) {
      state.textContent = failureText(err);
    } finally {
      run.disabled = false;
    }
  });
  return [el("h3", { text: "Command" }), el("div", { class: "actions" }, folder, command, run,
                                                 state), output];
}

function mount() {
  const panel = el("section", { class: "panel control-panel", "aria-label": "Remote control" },
    el("div", { class: "panel-head" }, el("h2", { text: "Remote control" })));
  document.body.append(panel);
  if (!vt) return;
  panel.append(consentNote, ...previewCard(), ...keysCard(), ...infoCard(), ...noticeCard(), ...runCard());
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
