// Phone link panel: start and stop the link under an identifier, watch phones connect and talk,
// send a text to one of them or hang up.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

// A fresh identifier as the web app would make one: 12 lowercase hex digits.
function newId() {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function connectionCard(sock, cards) {
  const messages = el("ol", { class: "lan-messages mono" });
  const text = el("input", { class: "field mono", placeholder: "text to send",
                             "aria-label": `Text for connection ${sock}` });
  const outcome = el("span", { class: "count" });
  const send = el("button", { class: "button primary", type: "button", text: "Send" });
  const hangUp = el("button", { class: "button", type: "button", text: "Close" });
  const state = el("span", { class: "count", text: "open" });
  const card = el("article", { class: "lan-connection", dataset: { sock: String(sock) } },
    el("div", { class: "panel-head" }, el("h3", { text: `Connection ${sock}` }), state),
    messages, el("div", { class: "actions" }, text, send, hangUp, outcome));
  const note = (direction, body) =>
    messages.append(el("li", { class: direction, text: `${direction === "in" ? "←" : "→"} ${body}` }));
  send.addEventListener("click", async () => {
    try {
      const queued = await vt.invoke("lan_send", { sock, text: text.value });
      if (queued) note("out", text.value);
      outcome.textContent = queued ? "" : "That phone is gone.";
    } catch (err) {
      outcome.textContent = failureText(err);
    }
  });
  hangUp.addEventListener("click", () => vt.invoke("lan_close", { sock }));
  cards.set(sock, { card, note, closed: () => {
    state.textContent = "closed";
    send.disabled = hangUp.disabled = true;
  } });
  return card;
}

function mount() {
  const state = el("span", { class: "count", text: "Stopped" });
  const advert = el("p", { class: "note mono lan-advert", text: "" });
  const id = el("input", { class: "field mono", value: newId(), spellcheck: "false",
                           "aria-label": "Identifier" });
  const start = el("button", { class: "button", type: "button", text: "Start" });
  const stop = el("button", { class: "button", type: "button", text: "Stop" });
  const list = el("div", { class: "lan-connections" });
  const panel = el("section", { class: "panel lan-panel", "aria-label": "Phone link" },
    el("div", { class: "panel-head" }, el("h2", { text: "Phone link" }), state),
    el("p", { class: "note", text: "Phones on the home network open a WebSocket to this port; " +
                                    "each text they send shows here." }),
    el("div", { class: "actions" }, id, start, stop), advert, list);
  document.body.append(panel);
  if (!vt) {
    start.disabled = stop.disabled = true;
    return;
  }
  const cards = new Map();
  start.addEventListener("click", async () => {
    try {
      advert.textContent = "Advertising…";
      const port = await vt.invoke("lan_start", { id: id.value });
      state.textContent = `Listening on port ${port} as Vellumtide ${id.value.slice(0, 8)}`;
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  stop.addEventListener("click", async () => {
    await vt.invoke("lan_stop");
    state.textContent = "Stopped";
    advert.textContent = "";
  });
  // What phones find by mDNS: the responder's names (a taken name is replaced by another) and
  // the addresses behind the host name.
  vt.listen("lan-advert", ({ payload }) => {
    if (payload.failure) {
      advert.textContent = `Not advertised (${payload.failure}); phones can still connect to ` +
                           `port ${payload.port}.`;
    } else {
      const where = `${payload.host}:${payload.port}` +
                    (payload.addresses.length ? ` (${payload.addresses.join(", ")})` : "");
      advert.textContent = `${payload.up ? "Advertised" : "Advertising"} as “${payload.name}” ` +
                           `at ${where}`;
    }
  });
  vt.listen("lan-open", ({ payload }) => list.prepend(connectionCard(payload.sock, cards)));
  vt.listen("lan-frame", ({ payload }) => cards.get(payload.sock)?.note("in", payload.text));
  vt.listen("lan-closed", ({ payload }) => cards.get(payload.sock)?.closed());
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
