// System panel: what system_info says about this computer (processor, memory, disks and
// graphics adapters), read again when the button is pressed.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

const gigabytes = (n) => `${(n / 2 ** 30).toFixed(1)} GB`;

// A used/total bar with its figures beside it.
function usage(label, used, total) {
  return el("div", { class: "engine-download" }, el("strong", { text: label }), " ",
            el("progress", { max: String(total || 1), value: String(used), "aria-label": label }), " ",
            el("span", { class: "mono", text: `${gigabytes(used)} used of ${gigabytes(total)}` }));
}

const summary = el("p", { class: "note mono", text: "…", "aria-live": "polite" });
const bars = el("div", { class: "engine-downloads" });
const gpus = el("ul", { class: "note" });

async function refresh() {
  try {
    const s = await vt.invoke("system_info");
    const cores = s.cores === null ? "?" : s.cores;
    summary.textContent = `${s.os} · ${s.arch} · ${s.cpu || "unknown processor"} · ` +
      `${cores} cores / ${s.threads} threads · host ${s.host ?? "unknown"} · up ${Math.floor(s.uptime / 3600)} h`;
    bars.replaceChildren(usage("Memory", s.memory - s.memoryFree, s.memory),
      ...s.disks.map((d) => usage(`${d.mount}${d.name ? ` (${d.name})` : ""}${d.removable ? " · removable" : ""}`,
                                  d.total - d.free, d.total)));
    const adapters = s.gpus.map((g) => el("li", { class: "mono",
      text: `${g.name} · ${g.vendor}${g.memory ? ` · ${gigabytes(g.memory)}` : ""}` }));
    gpus.replaceChildren(...(adapters.length ? adapters : [el("li", { text: "No graphics adapter found." })]));
  } catch (err) {
    summary.textContent = failureText(err);
  }
}

if (vt) {
  const panel = el("section", { class: "panel engine-panel", "aria-label": "System" },
    el("div", { class: "panel-head" }, el("h2", { text: "System" }),
       el("button", { class: "button small", type: "button", text: "Refresh", onclick: refresh })),
    summary, bars, el("h3", { text: "Graphics adapters" }), gpus);
  document.body.append(panel);
  refresh();
}
