// Home devices panel: one HTTP request to a device on the home network through home_http (a
// picture answer is shown as a picture), and a UDP exchange through home_udp with the answers
// listed; home_local_address shows this computer's own address there.
import { el, failureText } from "./dom.js";
const vt = window.__VELLUMTIDE__;

const fromBase64 = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
const toBase64 = (bytes) => btoa(String.fromCharCode(...bytes));
const textBytes = (text) => new TextEncoder().encode(text);

// "GET\nAccept: text/plain" style header lines to [name, value] pairs.
function headerPairs(text) {
  return text.split("\n").map((line) => line.trim()).filter(Boolean).map((line) => {
    const colon = line.indexOf(":");
    return colon < 0 ? [line, ""] : [line.slice(0, colon).trim(), line.slice(colon + 1).trim()];
  });
}

function httpForm() {
  const url = el("input", { class: "field mono", value: "http://192.168.1.20/",
                            "aria-label": "Device address" });
  const method = el("select", { class: "field", "aria-label": "Method" },
    ...["GET", "POST", "PUT", "DELETE"].map((m) => el("option", { text: m })));
  const headers = el("textarea", { class: "field mono", rows: "2", spellcheck: "false",
                                   placeholder: "Accept: application/json",
                                   "aria-label": "Headers" });
  const body = el("textarea", { class: "field mono", rows: "3", spellcheck: "false",
                                placeholder: "body", "aria-label": "Body" });
  const send = el("button", { class: "button primary", type: "button", text: "Send" });
  const state = el("span", { class: "count", text: "" });
  const answer = el("pre", { class: "result mono home-answer", "aria-label": "Answer" });
  const picture = el("img", { class: "home-picture", alt: "Picture from the device", hidden: "" });
  let shown = null;
  send.addEventListener("click", async () => {
    state.textContent = "Waiting for the device…";
    answer.textContent = "";
    picture.hidden = true;
    if (shown) URL.revokeObjectURL(shown);
    shown = null;
    const request = { url: url.value, method: method.value, headers: headerPairs(headers.value) };
    if (body.value) request.body = body.value;
    try {
      const result = await vt.invoke("home_http", { request });
      state.textContent = `Status ${result.status}`;
      if (result.challenge) answer.append(`www-authenticate: ${result.challenge}\n\n`);
      if (result.bytes !== undefined) {
        shown = URL.createObjectURL(new Blob([fromBase64(result.bytes)]));
        picture.src = shown;
        picture.hidden = false;
      } else {
        answer.append(result.body);
      }
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  return [el("h3", { text: "HTTP request" }), url, method, headers, body,
          el("div", { class: "actions" }, send, state), answer, picture];
}

function udpForm() {
  const sends = el("textarea", { class: "field mono", rows: "3", spellcheck: "false",
                                 "aria-label": "Datagrams" });
  sends.value = "239.255.255.250 1900 M-SEARCH * HTTP/1.1\\r\\nHOST: 239.255.255.250:1900\\r\\n" +
                "MAN: \"ssdp:discover\"\\r\\nMX: 1\\r\\nST: ssdp:all\\r\\n\\r\\n";
  const listen = el("input", { class: "field mono", type: "number", min: "0", max: "5000",
                               value: "3000", "aria-label": "Listen (ms)" });
  const bind = el("select", { class: "field", "aria-label": "Local port" },
    el("option", { value: "0", text: "any port" }), el("option", { value: "4002", text: "4002" }));
  const exchange = el("button", { class: "button primary", type: "button", text: "Exchange" });
  const state = el("span", { class: "count", text: "" });
  const answers = el("ol", { class: "home-answers mono", "aria-label": "Answers" });
  exchange.addEventListener("click", async () => {
    state.textContent = "Listening…";
    answers.replaceChildren();
    // One datagram a line: host, port, then the text (\r and \n written as escapes).
    const list = sends.value.split("\n").map((line) => line.trim()).filter(Boolean).map((line) => {
      const [host, port, ...rest] = line.split(" ");
      const text = rest.join(" ").replaceAll("\\r", "\r").replaceAll("\\n", "\n");
      return { host, port: Number(port), b64: toBase64(textBytes(text)) };
    });
    try {
      const result = await vt.invoke("home_udp", { exchange: {
        sends: list, listenMs: Number(listen.value), bindPort: Number(bind.value) } });
      state.textContent = `${result.length} answer${result.length === 1 ? "" : "s"}`;
      const decoder = new TextDecoder();
      for (const a of result) {
        answers.append(el("li", { text: `${a.host}:${a.port}  ${decoder.decode(fromBase64(a.b64))}` }));
      }
    } catch (err) {
      state.textContent = failureText(err);
    }
  });
  return [el("h3", { text: "UDP exchange" }),
          el("p", { class: "note", text: "One datagram a line: address, port, text." }),
          sends, el("div", { class: "actions" }, listen, bind, exchange, state), answers];
}

function mount() {
  const address = el("span", { class: "count", text: "" });
  const panel = el("section", { class: "panel home-panel", "aria-label": "Home devices" },
    el("div", { class: "panel-head" }, el("h2", { text: "Home devices" }), address),
    el("p", { class: "note", text: "Plain http and UDP to devices on the home network only." }),
    ...httpForm(), ...udpForm());
  document.body.append(panel);
  if (!vt) {
    for (const button of panel.querySelectorAll("button")) button.disabled = true;
    return;
  }
  vt.invoke("home_local_address").then((a) => {
    address.textContent = a ? `This computer: ${a}` : "Not on a home network";
  }, () => {});
}

if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount);
else mount();
