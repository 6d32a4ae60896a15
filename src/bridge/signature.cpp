#include "bridge/signature.h"

#include <algorithm>

namespace vt::bridge {
namespace {

using enum ArgType;
constexpr bool opt = true;

const std::vector<Signature>& table() {
    static const std::vector<Signature> t = {
        // Shell
        {"desktop_info", Runs::Ui, {}},
        {"set_background", Runs::Ui, {{"reason", String}, {"on", Bool}}},
        {"quick_add_shortcut", Runs::Ui, {{"shortcut", String, opt}}},
        {"quick_add_submit", Runs::Ui, {{"id", String}, {"text", String}, {"kind", String}}},
        {"quick_add_result", Runs::Ui, {{"id", String}, {"ok", Bool}, {"message", String}}},
        {"quick_add_hide", Runs::Ui, {}},
        {"set_access", Runs::Ui, {{"kind", String}, {"allowed", Bool, opt}}},
        {"links_ready", Runs::Ui, {{"on", Bool}}},
        // Folders
        {"folders_list", Runs::Ui, {}},
        {"folder_pick", Runs::Task, {}},
        {"folder_forget", Runs::Ui, {{"path", String}}},
        {"folder_allow_changes", Runs::Ui, {{"path", String}, {"on", Bool}}},
        {"folder_entries", Runs::Ui, {{"path", String}}},
        {"folder_read_text", Runs::Ui, {{"path", String}}},
        {"folder_read_bytes", Runs::Ui, {{"path", String}}},
        {"folder_write", Runs::Ui, {}, Body::Raw},
        {"folder_mkdir", Runs::Ui, {{"path", String}, {"name", String}}},
        {"folder_rename", Runs::Ui, {{"path", String}, {"name", String}}},
        {"folder_remove", Runs::Ui, {{"path", String}}},
        {"save_file", Runs::Task, {}, Body::Raw},
        {"folder_search", Runs::Ui, {{"query", String}, {"limit", Number, opt}}},
        {"folder_songs", Runs::Ui, {{"path", String}}},
        // Engine
        {"engine_status", Runs::Ui, {}},
        {"engine_install", Runs::Task, {{"buildId", String}, {"onProgress", Channel}}},
        {"engine_remove", Runs::Ui, {}},
        {"engine_cancel", Runs::Ui, {{"key", String}}},
        {"engine_start", Runs::Task, {{"model", String}, {"context", U32}}},
        {"engine_stop", Runs::Ui, {}},
        {"model_list", Runs::Ui, {}},
        {"model_download",
         Runs::Task,
         {{"repo", String},
          {"file", String},
          {"sha256", String, opt},
          {"size", U64, opt},
          {"token", String, opt},
          {"onProgress", Channel}}},
        {"model_remove", Runs::Ui, {{"name", String}}},
        {"local_http", Runs::Task, {{"request", Object}, {"onEvent", Channel}}},
        {"local_http_cancel", Runs::Ui, {{"id", U32}}},
        {"system_info", Runs::Ui, {}},
        // Agent endpoint
        {"mcp_start", Runs::Task, {}},
        {"mcp_stop", Runs::Ui, {}},
        {"mcp_respond",
         Runs::Ui,
         {{"id", U64}, {"status", U16}, {"sessionId", String, opt}, {"body", String}}},
        // Phone link
        {"lan_start", Runs::Task, {{"id", String}}},
        {"lan_stop", Runs::Ui, {}},
        {"lan_send", Runs::Ui, {{"sock", U32}, {"text", String}}},
        {"lan_close", Runs::Ui, {{"sock", U32}}},
        // Remote control
        {"control_info", Runs::Ui, {}},
        {"control_frame", Runs::Task, {{"maxWidth", U32}, {"quality", Number}, {"force", Bool}}},
        {"control_pointer", Runs::Ui, {{"event", Object}}},
        {"control_keys", Runs::Ui, {{"keys", Object}}},
        {"control_power", Runs::Ui, {{"action", String}}},
        {"control_notice", Runs::Ui, {{"title", String}, {"body", String}}},
        {"control_run", Runs::Task, {{"command", String}, {"folder", String}}},
        // Home devices
        {"home_http", Runs::Task, {{"request", Object}}},
        {"home_udp", Runs::Task, {{"exchange", Object}}},
        {"home_local_address", Runs::Ui, {}},
        // Mail sockets
        {"mail_socket_open",
         Runs::Task,
         {{"host", String}, {"port", U16}, {"tls", Bool}, {"onEvent", Channel}}},
        {"mail_socket_write", Runs::Task, {{"id", U32}, {"b64", String}}},
        {"mail_socket_starttls", Runs::Task, {{"id", U32}}},
        {"mail_socket_close", Runs::Ui, {{"id", U32}}},
        // Updates
        {"update_status", Runs::Ui, {}},
        {"update_check", Runs::Task, {}},
        {"update_now", Runs::Ui, {}},

        // The shell's built-in commands.
        {"plugin:event|listen", Runs::Ui, {{"event", String}, {"handler", Channel}}},
        {"plugin:event|unlisten", Runs::Ui, {{"event", String}, {"eventId", U32}}},
        {"plugin:event|emit", Runs::Ui, {{"event", String}, {"payload", Any, opt}}},
        {"plugin:event|emit_to",
         Runs::Ui,
         {{"target", String}, {"event", String}, {"payload", Any, opt}}},
        {"plugin:autostart|is_enabled", Runs::Ui, {}},
        {"plugin:autostart|enable", Runs::Ui, {}},
        {"plugin:autostart|disable", Runs::Ui, {}},
        {"plugin:opener|open_url", Runs::Ui, {{"url", String}}},
        {"plugin:notification|is_permission_granted", Runs::Ui, {}},
        {"plugin:notification|request_permission", Runs::Ui, {}},
        {"plugin:notification|notify", Runs::Ui, {{"options", Object}}},
    };
    return t;
}

}  // namespace

std::span<const Signature> all_signatures() {
    return table();
}

const Signature* find_signature(std::string_view name) {
    const auto& t = table();
    auto it = std::find_if(t.begin(), t.end(), [&](const Signature& s) { return s.name == name; });
    return it == t.end() ? nullptr : &*it;
}

}  // namespace vt::bridge
