// Mail socket panel: open a connection to a mail server, read what it sends as text, send lines
// (CRLF added), upgrade with STARTTLS, close.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

const toBase64 = (text) => {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
};
const fromBase64 = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));

function mount() {
  const host = el("input", { class: "field mono", value: "localhost", spellcheck: "false",
                             "aria-label": "Mail server" });
  const port = el("input", { class: "field mono", value: "1143", inputmode: "numeric",
                             "aria-label": "Port" });
  const tls = el("input", { type: "checkbox", "aria-label": "TLS from the first byte" });
  const open = el("button", { class: "button primary", type: "button", text: "Open" });
  const line = el("input", { class: "field mono", placeholder: "a CAPABILITY", spellcheck: "false",
                             "aria-label": "Line to send", disabled: "" });
  const send = el("button", { class: "button", type: "button", text: "Send", disabled: "" });
  const upgrade = el("button", { class: "button", type: "button", text: "STARTTLS", disabled: "" });
  const close = el("button", { class: "button", type: "button", text: "Close", disabled: "" });
  const state = el("span", { class: "count", text: "Closed" });
  const log = el("pre", { class: "result mono mail-log", "aria-label": "What the server sent" });
  const panel = el("section", { class: "panel mail-panel", "aria-label": "Mail sockets" },
    el("div", { class: "panel-head" }, el("h2", { text: "Mail sockets" }), state),
    el("p", { class: "note", text: "Ports 143, 993, 587 and 465 anywhere; 1143 and 1025 only on " +
                                    "this computer." }),
    el("div", { class: "actions" }, host, port, el("label", {}, tls, " TLS"), open),
    el("div", { class: "actions" }, line, send, upgrade, close), log);
  document.body.append(panel);
  if (!vt) {
    open.disabled = true;
    return;
  }
  let id = null;
  const live = (on) => {
    for (const b of [line, send, upgrade, close]) b.toggleAttribute("disabled", !on);
    open.disabled = on;
  };
  open.addEventListener("click", async () => {
    log.textContent = "";
    state.textContent = "Connecting…";
    const text = new TextDecoder();
    const onEvent = new vt.Channel((event) => {
      if (event.type === "data") {
        log.append(text.decode(fromBase64(event.b64), { stream: true }));
      } else if (event.type === "end") {
        state.textContent = event.error === null ? "The server closed the connection"
                                                 : `Ended: ${event.error}`;
        live(false);
        id = null;
      }
    });
    try {
      id = await vt.invoke("mail_socket_open", { host: host.value, port: Number(port.value),
                                                 tls: tls.checked, onEvent });
      state.textContent = `Connection ${id}${tls.checked ? " · TLS" : ""}`;
      live(true);
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  const sendLine = async () => {
    if (id === null) return;
    try {
      await vt.invoke("mail_socket_write", { id, b64: toBase64(`${line.value}\r\n`) });
      log.append(`» ${line.value}\n`);
      line.value = "";
    } catch (err) {
      state.textContent = failureText(err);
    }
  };
  send.addEventListener("click", sendLine);
  line.addEventListener("keydown", (e) => { if (e.key === "Enter") sendLine(); });
  upgrade.addEventListener("click", async () => {
    try {
      await vt.invoke("mail_socket_starttls", { id });
      state.textContent = `Connection ${id} · TLS`;
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  close.addEventListener("click", async () => {
    await vt.invoke("mail_socket_close", { id });
    state.textContent = "Closed";
    id = null;
    live(false);
  });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
