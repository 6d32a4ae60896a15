// Updates panel: the update status as it changes, a check button, the three update events as
// they come, and "Install now" once a proved version is waiting (for a copy from a system
// package, a note that the package manager brings it instead).
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

function mount() {
  const rows = {};
  const table = el("dl", { class: "update-status mono", "aria-label": "Update status" });
  for (const key of ["available", "ready", "checking", "error", "warning"]) {
    rows[key] = el("dd", { text: "" });
    table.append(el("dt", { text: key }), rows[key]);
  }
  const check = el("button", { class: "button primary", type: "button", text: "Check now" });
  const install = el("button", { class: "button", type: "button", text: "Install now", hidden: "" });
  const state = el("span", { class: "count", text: "" });
  const log = el("ol", { class: "update-log mono", "aria-label": "Update events" });
  // A copy from a system package finds and proves updates; the package manager installs them.
  const packaged = el("p", { class: "note update-packaged", text: "", hidden: "" });
  const panel = el("section", { class: "panel updates-panel", "aria-label": "Updates" },
    el("div", { class: "panel-head" }, el("h2", { text: "Updates" }), state),
    table, packaged, el("div", { class: "actions" }, check, install), log);
  document.body.append(panel);
  if (!vt) {
    check.disabled = true;
    return;
  }

  const show = (status) => {
    for (const [key, dd] of Object.entries(rows)) {
      const value = status[key];
      dd.textContent = value === null || value === undefined ? "—" : String(value);
    }
    install.hidden = !status.ready || status.packaged;
    packaged.hidden = !status.packaged;
    packaged.textContent = status.ready
      ? `Vellumtide ${status.available} is out: it comes through your package manager.`
      : "This copy came with a system package: updates come through your package manager.";
    check.disabled = status.checking;
  };
  const refresh = () => vt.invoke("update_status").then(show, (err) => {
    state.textContent = failureText(err);
  });

  check.addEventListener("click", async () => {
    state.textContent = "Checking…";
    check.disabled = true;
    const poll = setInterval(refresh, 1000);
    try {
      show(await vt.invoke("update_check"));
      state.textContent = "";
    } catch (err) {
      state.textContent = failureText(err);
    } finally {
      clearInterval(poll);
      check.disabled = false;
    }
  });
  install.addEventListener("click", async () => {
    state.textContent = "Installing…";
    try {
      await vt.invoke("update_now");
      state.textContent = "Restarting…";
    } catch (err) {
      state.textContent = failureText(err);
      refresh();
    }
  });

  for (const name of ["update-unsigned", "update-ready", "update-refused"]) {
    vt.listen(name, ({ payload }) => {
      const why = payload.why ? `: ${payload.why}` : "";
      const missing = name === "update-refused" ? (payload.missing ? " (no manifest)" : "") : "";
      log.prepend(el("li", { text: `${name} ${payload.version}${why}${missing}` }));
      refresh();
    });
  }
  refresh();
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
