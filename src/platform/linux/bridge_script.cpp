/*
 * Builds the two scripts that carry calls between a page and the host. A call starts in the page's
 * `invoke`; `send` hands it to `__vellumtide_post` or, without that, dispatches it as an event on
 * the document with a fresh id. The relay posts the text to the host's handler and dispatches the
 * answer under the same id, which settles the promise kept in `pending`, and `decode` turns the
 * answer's text into a value. Channel messages go from `__vellumtide_deliver` to the page's
 * channel by its id. The event names are repeated in both scripts and must stay equal.
 */
#include "platform/linux/bridge_script.h"

#include "core/json.h"

namespace vt::platform::linux_impl {

// The relay checks, at every call, that the top document is still of the app's own origin:
// a page of another origin never reaches the host, even if it ends up in our window. Frames
// of other sites cannot dispatch events on this document, and the handler is invisible to them.
std::string_view relay_script() {
    // The two worlds share the document but not their script objects, so events on the document
    // link them. A call that fails the checks is dropped without an answer, and its promise in the
    // page stays pending. A null error marks success; a rejection that is not a string is sent as
    // its `message`, or as `String(error)` where that is missing or empty. The handler's name in
    // the first line has to match `kHandlerName`.
    return R"JS((() => {
  const handler = window.webkit.messageHandlers.vellumtide;
  const ours = () => location.protocol === "vellumtide-app:" && location.host === "localhost";
  const answer = (id, value, error) => document.dispatchEvent(
    new CustomEvent("__vellumtide:answer", { detail: { id, value, error } }));
  document.addEventListener("__vellumtide:call", (event) => {
    const call = event.detail;
    if (!ours() || !call || typeof call.id !== "number" || typeof call.message !== "string") return;
    handler.postMessage(call.message).then(
      (value) => answer(call.id, value, null),
      (error) => answer(call.id, undefined,
        typeof error === "string" ? error : (error && error.message) || String(error)));
  });
  window.__vellumtide_deliver = (channel, text) => document.dispatchEvent(
    new CustomEvent("__vellumtide:message", { detail: { channel, text } }));
})();)JS";
}

// The label is serialized as JSON, so a quote or backslash in it cannot end the string early: the
// label `main` gives `const label = "main";`. This first piece also opens the function that the
// literal below closes, so neither piece is a valid script alone.
std::string page_api_script(std::string_view window_label) {
    std::string script =
        "(() => {\n  const label = " + json::serialize(json::value(json::string(window_label))) +
        ";\n";
    // The guard lets a second run in the same window leave at once, since `Object.defineProperty`
    // would throw on the existing read-only names. `nextId` numbers both calls and channels, so no
    // two share an id. `invoke("save", {a: 1})` sends `jsave`, a newline and `{"a":1}`; a
    // `Channel` among the arguments is written by `toJSON` as, say, `{"$channel":3}`. `listen`
    // registers its channel before it invokes, so a message that comes ahead of the answer still
    // finds it. `arrived` is tested with `has` because a missing buffer is stored too, as a
    // failure to report.
    script += R"JS(  if (window.__VELLUMTIDE__) return;
  let nextId = 1;
  const pending = new Map();
  const channels = new Map();

  // Bytes travel beside the message channel, through the app's own scheme: a raw body is
  // uploaded first and named by a one-time token, a raw answer is fetched by its token.
  const transfer = "vellumtide-app://localhost/__vellumtide/";
  const fetch = window.fetch.bind(window);
  const fetchBytes = async (token) => {
    const response = await fetch(transfer + "bytes/" + token);
    if (!response.ok) throw "The answer's bytes could not be read.";
    return new Uint8Array(await response.arrayBuffer());
  };
  // Raw answers the host handed straight to this page's web process, paired by token with the
  // answer that names them, whichever arrives first.
  const arrived = new Map();
  const waiting = new Map();
  const settle = (buffer, resolve, reject) => buffer
    ? resolve(new Uint8Array(buffer))
    : reject("The answer's bytes could not be read.");
  Object.defineProperty(window, "__vellumtide_bytes", {
    value: (token, buffer) => {
      const call = waiting.get(token);
      if (call) {
        waiting.delete(token);
        settle(buffer, call.resolve, call.reject);
      } else {
        arrived.set(token, buffer);
      }
    },
  });
  const receiveBytes = (token) => new Promise((resolve, reject) => {
    if (arrived.has(token)) {
      const buffer = arrived.get(token);
      arrived.delete(token);
      settle(buffer, resolve, reject);
    } else {
      waiting.set(token, { resolve, reject });
    }
  });
  const upload = async (body) => {
    const response = await fetch(transfer + "upload", { method: "POST", body });
    if (!response.ok) throw await response.text();
    return response.text();
  };

  document.addEventListener("__vellumtide:answer", (event) => {
    const { id, value, error } = event.detail;
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (error !== null && error !== undefined) call.reject(error);
    else call.resolve(value);
  });
  // An answer's text: "j" + JSON, or raw bytes handed over ("x"), to fetch ("b") or none ("e").
  const decode = (value) => {
    if (value[0] === "x") return receiveBytes(value.slice(1));
    if (value[0] === "e") return new Uint8Array(0);
    if (value[0] === "b") return fetchBytes(value.slice(1));
    return JSON.parse(value.slice(1));
  };
  document.addEventListener("__vellumtide:message", (event) => {
    const channel = channels.get(event.detail.channel);
    if (channel && typeof channel.onmessage === "function") {
      channel.onmessage(JSON.parse(event.detail.text));
    }
  });

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = onmessage || null;
      channels.set(this.id, this);
    }
    close() { channels.delete(this.id); }
    toJSON() { return { "$channel": this.id }; }
  }

  // Calls go through the web process extension's __vellumtide_post when it is there, else
  // through the relay in the bridge world.
  const send = (message) => new Promise((resolve, reject) => {
    const post = window.__vellumtide_post;
    if (typeof post === "function") {
      post(message, resolve, reject);
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent("__vellumtide:call", { detail: { id, message } }));
  }).then(decode);

  async function invoke(cmd, args = {}, options = {}) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const token = await upload(args);
      const raw = { t: token, h: options.headers || {} };
      return send("r" + String(cmd) + "\n" + JSON.stringify(raw));
    }
    return send("j" + String(cmd) + "\n" + JSON.stringify(args === undefined ? {} : args));
  }

  async function listen(event, handler) {
    const channel = new Channel(handler);
    const eventId = await invoke("plugin:event|listen", { event, handler: channel });
    return async () => {
      channel.close();
      await invoke("plugin:event|unlisten", { event, eventId });
    };
  }

  const api = Object.freeze({
    invoke,
    Channel,
    listen,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
    emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
    convertFileSrc: (path) => "vellumtide-file://localhost/" + encodeURIComponent(path),
    label,
  });
  Object.defineProperty(window, "__VELLUMTIDE__", { value: api, enumerable: false });
})();)JS";
    return script;
}

}  // namespace vt::platform::linux_impl
