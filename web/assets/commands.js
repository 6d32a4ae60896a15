// The host's commands, grouped by area. Each entry: [name, "arg:type arg?:type", note, extras].
// Types: string, boolean, number, u16, u32, u64, object, channel, any.

const QUICK_ONLY = "Only from the quick-add window.";

const AREAS = [
  ["Shell", [
    ["desktop_info", "", "Version, system, architecture and engine port."],
    ["set_background", "reason:string on:boolean", "Keep running in the background for a reason."],
    ["quick_add_shortcut", "shortcut?:string", "Set or clear the global quick-add shortcut.", { shortcut: "Ctrl+Alt+Space" }],
    ["quick_add_submit", "id:string text:string kind:string", QUICK_ONLY, { kind: "task" }],
    ["quick_add_result", "id:string ok:boolean message:string", "Answer a quick-add submission."],
    ["quick_add_hide", "", QUICK_ONLY],
    ["set_access", "kind:string allowed?:boolean", "Record an access choice."],
    ["links_ready", "on:boolean", "Tell the host the app is ready for opened links."],
  ]],
  ["Folders", [
    ["folders_list", "", "The folders the user granted."],
    ["folder_pick", "", "Ask the user to grant a folder."],
    ["folder_forget", "path:string"],
    ["folder_allow_changes", "path:string on:boolean"],
    ["folder_entries", "path:string"],
    ["folder_read_text", "path:string"],
    ["folder_read_bytes", "path:string", "Answers raw bytes."],
    ["folder_write", "", "Raw body; headers x-folder and x-file-name.", null,
      { "x-folder": "/path/to/granted/folder", "x-file-name": "note.txt" }],
    ["folder_mkdir", "path:string name:string"],
    ["folder_rename", "path:string name:string"],
    ["folder_remove", "path:string"],
    ["save_file", "", "Raw body; header x-file-name is optional.", null, { "x-file-name": "export.txt" }],
    ["folder_search", "query:string limit?:number"],
    ["folder_songs", "path:string"],
  ]],
  ["Engine & models", [
    ["engine_status", ""],
    ["engine_install", "buildId:string onProgress:channel"],
    ["engine_remove", ""],
    ["engine_cancel", "key:string"],
    ["engine_start", "model:string context:u32", "", { context: 4096 }],
    ["engine_stop", ""],
    ["model_list", ""],
    ["model_download", "repo:string file:string sha256?:string size?:u64 token?:string onProgress:channel"],
    ["model_remove", "name:string"],
    ["system_info", ""],
  ]],
  ["Local relay", [
    ["local_http", "request:object onEvent:channel"],
    ["local_http_cancel", "id:u32"],
  ]],
  ["Agent endpoint", [
    ["mcp_start", ""],
    ["mcp_stop", ""],
    ["mcp_respond", "id:u64 status:u16 sessionId?:string body:string", "", { status: 200 }],
  ]],
  ["Phone link", [
    ["lan_start", "id:string"],
    ["lan_stop", ""],
    ["lan_send", "sock:u32 text:string"],
    ["lan_close", "sock:u32"],
  ]],
  ["Remote control", [
    ["control_info", ""],
    ["control_frame", "maxWidth:u32 quality:number force:boolean", "", { maxWidth: 1280, quality: 0.7 }],
    ["control_pointer", "event:object"],
    ["control_keys", "keys:object"],
    ["control_power", "action:string"],
    ["control_notice", "title:string body:string"],
    ["control_run", "command:string folder:string"],
  ]],
  ["Home devices", [
    ["home_http", "request:object"],
    ["home_udp", "exchange:object"],
    ["home_local_address", ""],
  ]],
  ["Mail sockets", [
    ["mail_socket_open", "host:string port:u16 tls:boolean onEvent:channel", "", { port: 993, tls: true }],
    ["mail_socket_write", "id:u32 b64:string"],
    ["mail_socket_starttls", "id:u32"],
    ["mail_socket_close", "id:u32"],
  ]],
  ["Updates", [
    ["update_status", ""],
    ["update_check", ""],
    ["update_now", ""],
  ]],
  ["Built-in", [
    ["plugin:event|listen", "event:string handler:channel", "Low-level form of listen().", { event: "console-test" }],
    ["plugin:event|unlisten", "event:string eventId:u32"],
    ["plugin:event|emit", "event:string payload?:any", "", { event: "console-test" }],
    ["plugin:event|emit_to", "target:string event:string payload?:any", "", { target: "main", event: "console-test" }],
    ["plugin:autostart|is_enabled", ""],
    ["plugin:autostart|enable", ""],
    ["plugin:autostart|disable", ""],
    ["plugin:opener|open_url", "url:string", "", { url: "https://example.com" }],
    ["plugin:notification|is_permission_granted", ""],
    ["plugin:notification|request_permission", ""],
    ["plugin:notification|notify", "options:object", "",
      { options: { title: "Vellumtide", body: "Hello from the host console" } }],
  ]],
];

export const CHANNEL_PLACEHOLDER = "<channel>";

const EMPTY = { string: "", boolean: false, number: 0, u16: 0, u32: 0, u64: 0, object: {}, any: null };

function parseArgs(text) {
  return text.split(/\s+/).filter(Boolean).map((part) => {
    const [rawName, type] = part.split(":");
    const optional = rawName.endsWith("?");
    return { name: optional ? rawName.slice(0, -1) : rawName, type, optional };
  });
}

export const COMMANDS = AREAS.flatMap(([area, list]) =>
  list.map(([name, argList, note = "", examples = null, rawHeaders = null]) => {
    const args = parseArgs(argList);
    const template = {};
    for (const arg of args) {
      if (arg.optional && !(examples && arg.name in examples)) continue;
      template[arg.name] = arg.type === "channel" ? CHANNEL_PLACEHOLDER
        : examples && arg.name in examples ? examples[arg.name]
        : structuredClone(EMPTY[arg.type] ?? null);
    }
    return { name, area, args, note, template, raw: rawHeaders !== null, rawHeaders };
  }));

export const AREA_NAMES = AREAS.map(([area]) => area);
