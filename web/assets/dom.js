// DOM building for the console's modules, without HTML strings (Trusted Types are enforced).

// el("button", { class: "button", text: "Run", onclick: run, dataset: { id: "7" } }, ...children)
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value);
  }
  node.append(...children.filter((c) => c !== null && c !== undefined && c !== false));
  return node;
}

// A failure as the host gives it (a plain string), whatever shape the rejection took.
export const failureText = (err) => (typeof err === "string" ? err : err?.message ?? String(err));
