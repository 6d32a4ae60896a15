// Local model engine panel: the engine's status, installing a build, the models on this
// computer, downloading one from the model hub, and every download's progress as it happens.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

const megabytes = (n) => `${(n / 1e6).toFixed(1)} MB`;

const statusLine = el("p", { class: "note mono", text: "…", "aria-live": "polite" });
const builds = el("div", { class: "actions" });
const models = el("ul", { class: "engine-models" });
const downloads = el("div", { class: "engine-downloads" });
const message = el("p", { class: "note", role: "status" });

// One live progress row per download key; removed when the download ends.
function progressRow(key, label, cancelKey) {
  const bar = el("progress", { max: "1", value: "0", "aria-label": label });
  const text = el("span", { class: "mono", text: "starting…" });
  const row = el("div", { class: "engine-download" }, el("strong", { text: label }), " ", bar, " ",
                 text, " ",
                 el("button", { class: "button small", type: "button", text: "Cancel",
                                onclick: () => vt.invoke("engine_cancel", { key: cancelKey }) }));
  downloads.append(row);
  const channel = new vt.Channel((m) => {
    bar.max = String(m.total || 1);
    bar.value = String(m.total ? m.done : 0);
    text.textContent = `${m.step}: ${megabytes(m.done)}${m.total ? ` of ${megabytes(m.total)}` : ""}`;
  });
  return { channel, done: () => row.remove() };
}

async function run(label, task) {
  message.textContent = "";
  try {
    const result = await task();
    message.textContent = `${label}: ${JSON.stringify(result)}`;
  } catch (err) {
    message.textContent = `${label}: ${failureText(err)}`;
  }
  refresh();
}

function install(id) {
  const row = progressRow("engine", `Engine (${id})`, "engine");
  run(`Install ${id}`, () => vt.invoke("engine_install", { buildId: id, onProgress: row.channel })
    .finally(row.done));
}

async function refresh() {
  try {
    const s = await vt.invoke("engine_status");
    const running = s.running ? `serving ${s.running.model} (${s.running.build})` : "not running";
    statusLine.textContent = `llama.cpp ${s.tag} · installed: ${s.installed ?? "none"} · ` +
      `recommended: ${s.recommended} · ${running} · port ${s.port}`;
    builds.replaceChildren(...s.builds.map((b) => el("button", {
      class: b.id === s.recommended ? "button primary" : "button", type: "button",
      text: `Install ${b.label}${b.downloadMb ? ` (${b.downloadMb} MB)` : ""}`,
      onclick: () => install(b.id),
    })), el("button", { class: "button", type: "button", text: "Stop engine",
                        onclick: () => run("Stop", () => vt.invoke("engine_stop")) }),
    el("button", { class: "button", type: "button", text: "Remove engine",
                   onclick: () => run("Remove", () => vt.invoke("engine_remove")) }));
    const list = await vt.invoke("model_list");
    models.replaceChildren(...list.map((m) => el("li", { class: "mono" },
      `${m.name} · ${megabytes(m.size)} `,
      el("button", { class: "button small", type: "button", text: "Start",
                     onclick: () => run("Start", () => vt.invoke("engine_start", { model: m.name, context: 4096 })) }),
      " ",
      el("button", { class: "button small", type: "button", text: "Remove",
                     onclick: () => run("Remove", () => vt.invoke("model_remove", { name: m.name })) }))));
  } catch (err) {
    statusLine.textContent = failureText(err);
  }
}

const repo = el("input", { class: "field mono", placeholder: "owner/repo", "aria-label": "Repository" });
const file = el("input", { class: "field mono", placeholder: "model-Q4_K_M.gguf", "aria-label": "File" });
const form = el("form", { class: "inline-form" }, repo, file,
                el("button", { class: "button", type: "submit", text: "Download model" }));
form.addEventListener("submit", (event) => {
  event.preventDefault();
  const key = `${repo.value.replaceAll("/", "__")}__${file.value.replaceAll("/", "__")}`;
  const row = progressRow(key, file.value, key);
  run("Download", () => vt.invoke("model_download",
    { repo: repo.value, file: file.value, onProgress: row.channel }).finally(row.done));
});

if (vt) {
  const panel = el("section", { class: "panel engine-panel", "aria-label": "Local model engine" },
    el("div", { class: "panel-head" }, el("h2", { text: "Local model engine" })),
    statusLine, builds, downloads, el("h3", { text: "Models" }), models, form, message);
  document.body.append(panel);
  refresh();
  setInterval(refresh, 3000);
}
