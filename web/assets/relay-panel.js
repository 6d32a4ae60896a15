// Model relay panel: send one request to a model server on this computer through local_http and
// watch the answer stream in; cancel it with local_http_cancel.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

let nextId = 1;

function mount() {
  const url = el("input", { class: "field mono", value: "http://localhost:8131/health",
                            "aria-label": "Address" });
  const method = el("select", { class: "field", "aria-label": "Method" },
    el("option", { text: "GET" }), el("option", { text: "POST" }));
  const body = el("textarea", { class: "field mono", rows: "3", spellcheck: "false",
                                placeholder: "body (POST)", "aria-label": "Body" });
  const send = el("button", { class: "button primary", type: "button", text: "Send" });
  const cancel = el("button", { class: "button", type: "button", text: "Cancel", disabled: "" });
  const state = el("span", { class: "count", text: "Idle" });
  const head = el("pre", { class: "result mono", "aria-label": "Answer head" });
  const answer = el("pre", { class: "result mono relay-answer", "aria-label": "Answer body" });
  const panel = el("section", { class: "panel relay-panel", "aria-label": "Model relay" },
    el("div", { class: "panel-head" }, el("h2", { text: "Model relay" }), state),
    el("p", { class: "note", text: "Plain http to this computer, ports 11434, 1234, 8080, 8000, " +
                                    "1337, 5000, 5001, 4891 and 8131, under /api/, /v1/, /health or /props." }),
    url, method, body, el("div", { class: "actions" }, send, cancel), head, answer);
  document.body.append(panel);
  if (!vt) {
    send.disabled = true;
    return;
  }
  let running = null;
  send.addEventListener("click", async () => {
    const id = nextId++;
    running = id;
    head.textContent = "";
    answer.textContent = "";
    state.textContent = "Waiting for the answer…";
    send.disabled = true;
    cancel.removeAttribute("disabled");
    const onEvent = new vt.Channel((event) => {
      if (event.type === "head") {
        state.textContent = `Status ${event.status}`;
        head.textContent = event.headers.map(([n, v]) => `${n}: ${v}`).join("\n");
      } else if (event.type === "chunk") {
        answer.append(event.text);
      } else if (event.type === "end") {
        state.textContent += " · ended";
      }
    });
    const request = { id, url: url.value, method: method.value, headers: [] };
    if (method.value === "POST") {
      request.body = body.value;
      request.headers.push(["Content-Type", "application/json"]);
    }
    try {
      await vt.invoke("local_http", { request, onEvent });
      if (!head.textContent && state.textContent.startsWith("Waiting")) state.textContent = "Cancelled";
    } catch (err) {
      state.textContent = failureText(err);
    } finally {
      if (running === id) running = null;
      send.disabled = false;
      cancel.setAttribute("disabled", "");
    }
  });
  cancel.addEventListener("click", () => {
    if (running !== null) vt.invoke("local_http_cancel", { id: running }).catch(() => {});
  });
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
