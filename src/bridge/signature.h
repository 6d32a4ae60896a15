#pragma once
// The web app's contract for one command: its name, where it runs and its parameters. The whole
// table is a constant, so a module's argument struct is checked against it when it compiles.

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

namespace vt::bridge {

// Whole: a number that must be a whole number >= 0 (an integer, or a float without a fraction),
// for parameters the contract calls a number but the command counts with.
enum class ArgType { String, Bool, U16, U32, U64, Whole, Number, Object, Any, Channel };

struct Param {
    std::string_view key;
    ArgType type = ArgType::Any;
    bool optional = false;
};

// At most six parameters, which is what the largest command takes.
class Params {
public:
    constexpr Params() = default;
    constexpr Params(std::initializer_list<Param> list) {
        for (const Param& p : list) items_[size_++] = p;
    }
    constexpr const Param* begin() const { return items_.data(); }
    constexpr const Param* end() const { return items_.data() + size_; }
    constexpr std::size_t size() const { return size_; }
    constexpr const Param& operator[](std::size_t i) const { return items_[i]; }

private:
    std::array<Param, 6> items_{};
    std::size_t size_ = 0;
};

enum class Runs { Ui, Task };
enum class Body { Json, Raw };

struct Signature {
    std::string_view name;
    Runs runs = Runs::Ui;
    Params params;
    Body body = Body::Json;
};

// Every command the web app may call: the host's 58 and the shell's built-in ones.
std::span<const Signature> all_signatures();
const Signature* find_signature(std::string_view name);

namespace contract {
using enum ArgType;
inline constexpr bool opt = true;

// clang-format off
inline constexpr Signature kContract[] = {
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
    {"folder_search", Runs::Ui, {{"query", String}, {"limit", Whole, opt}}},
    {"folder_songs", Runs::Ui, {{"path", String}}},
    // Engine
    {"engine_status", Runs::Ui, {}},
    {"engine_install", Runs::Task, {{"buildId", String}, {"onProgress", Channel}}},
    {"engine_remove", Runs::Ui, {}},
    {"engine_cancel", Runs::Ui, {{"key", String}}},
    {"engine_start", Runs::Task, {{"model", String}, {"context", U32}}},
    {"engine_stop", Runs::Ui, {}},
    {"model_list", Runs::Ui, {}},
    {"model_download", Runs::Task,
     {{"repo", String}, {"file", String}, {"sha256", String, opt}, {"size", U64, opt},
      {"token", String, opt}, {"onProgress", Channel}}},
    {"model_remove", Runs::Ui, {{"name", String}}},
    {"local_http", Runs::Task, {{"request", Object}, {"onEvent", Channel}}},
    {"local_http_cancel", Runs::Ui, {{"id", U32}}},
    {"system_info", Runs::Ui, {}},
    // Agent endpoint
    {"mcp_start", Runs::Task, {}},
    {"mcp_stop", Runs::Ui, {}},
    {"mcp_respond", Runs::Ui,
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
    {"mail_socket_open", Runs::Task,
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
    {"plugin:event|emit_to", Runs::Ui,
     {{"target", String}, {"event", String}, {"payload", Any, opt}}},
    {"plugin:autostart|is_enabled", Runs::Ui, {}},
    {"plugin:autostart|enable", Runs::Ui, {}},
    {"plugin:autostart|disable", Runs::Ui, {}},
    {"plugin:opener|open_url", Runs::Ui, {{"url", String}}},
    {"plugin:notification|is_permission_granted", Runs::Ui, {}},
    {"plugin:notification|request_permission", Runs::Ui, {}},
    {"plugin:notification|notify", Runs::Ui, {{"options", Object}}},
    {"plugin:desktop|web_sandbox", Runs::Ui, {}},
};
// clang-format on

}  // namespace contract

// The index of `name`'s entry in the contract, or the contract's size when there is none. For
// checks the compiler makes (an index, because GCC will not compare an element's address with
// null in a constant expression).
constexpr std::size_t contract_index(std::string_view name) {
    std::size_t i = 0;
    for (const Signature& s : contract::kContract) {
        if (s.name == name) return i;
        ++i;
    }
    return i;
}

}  // namespace vt::bridge
