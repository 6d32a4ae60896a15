// Agent endpoint panel: start and stop the endpoint, watch agents' requests arrive, and answer
// them by hand with mcp_respond.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

// A suggested answer: for a JSON-RPC request an empty result with its id; notifications get 202.
function suggestion(body) {
  try {
    const message = JSON.parse(body);
    if (message && typeof message === "object" && "id" in message) {
      return { status: 200, body: JSON.stringify({ jsonrpc: "2.0", id: message.id, result: {} }) };
    }
    return { status: 202, body: "" };
  } catch {
    return { status: 400, body: "" };
  }
}

function requestCard(payload, list) {
  const hint = suggestion(payload.body);
  const status = el("input", { class: "field mono", type: "number", min: "100", max: "999",
                               value: String(hint.status), "aria-label": "Status" });
  const session = el("input", { class: "field mono", value: payload.sessionId ?? "",
                                placeholder: "session id (optional)", "aria-label": "Session id" });
  const body = el("textarea", { class: "field mono", rows: "4", spellcheck: "false",
                                "aria-label": "Answer body" });
  body.value = hint.body;
  const outcome = el("span", { class: "count" });
  const answer = el("button", { class: "button primary", type: "button", text: "Answer" });
  const card = el("article", { class: "mcp-request" },
    el("p", { class: "mono", text: `#${payload.id} · code ${payload.authorization}` +
                                   (payload.sessionId ? ` · session ${payload.sessionId}` : "") }),
    el("pre", { class: "result mono", text: payload.body }),
    status, session, body, el("div", { class: "actions" }, answer, outcome));
  answer.addEventListener("click", async () => {
    answer.disabled = true;
    try {
      const args = { id: payload.id, status: Number(status.value), body: body.value };
      if (session.value) args.sessionId = session.value;
      const delivered = await vt.invoke("mcp_respond", args);
      outcome.textContent = delivered ? "Delivered." : "The agent is no longer waiting.";
    } catch (err) {
      outcome.textContent = failureText(err);
      answer.disabled = false;
    }
  });
  list.prepend(card);
}

function mount() {
  const state = el("span", { class: "count", text: "Stopped" });
  const list = el("div", { class: "mcp-requests" });
  const start = el("button", { class: "button", type: "button", text: "Start" });
  const stop = el("button", { class: "button", type: "button", text: "Stop" });
  const panel = el("section", { class: "panel mcp-panel", "aria-label": "Agent requests" },
    el("div", { class: "panel-head" }, el("h2", { text: "Agent requests" }), state),
    el("p", { class: "note", text: "Agents on this computer post to 127.0.0.1:47322/mcp with " +
                                    "Authorization: Bearer VM-…; each request waits here for an answer." }),
    el("div", { class: "actions" }, start, stop), list);
  document.body.append(panel);
  if (!vt) {
    start.disabled = stop.disabled = true;
    return;
  }
  start.addEventListener("click", async () => {
    try {
      state.textContent = `Listening on port ${await vt.invoke("mcp_start")}`;
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  stop.addEventListener("click", async () => {
    try {
      await vt.invoke("mcp_stop");
      state.textContent = "Stopped";
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  vt.listen("mcp-request", ({ payload }) => requestCard(payload, list));
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
