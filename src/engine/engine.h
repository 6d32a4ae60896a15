#pragma once
// The local model engine: the build catalogue and its installation, the engine server's life,
// model downloads, and the one resumable download they share.

#include <optional>
#include <string>

#include "bridge/command_table.h"

namespace vt {
struct AppContext;
struct Engine;
}  // namespace vt

namespace vt::engine {

// engine_status, engine_install, engine_cancel, engine_remove, engine_start, engine_stop,
// model_download, model_list, model_remove.
void register_commands(bridge::CommandTable& table);

struct ServerInfo {
    std::string model;  // the model's local name
    std::string build;  // the build id it was started with
};

// Whether the engine server still runs, asked without waiting. A server found to have ended is
// dropped from the slot. Any thread.
std::optional<ServerInfo> running_server(Engine& engine);
std::optional<ServerInfo> running_server(AppContext& context);

// Takes the server out of its slot, kills its process at once and waits until it has ended.
// Blocks the caller for as long as that takes (normally milliseconds). Any thread; the exit
// handler calls it on the UI thread.
void stop_server(Engine& engine);
void stop_server(AppContext& context);

// For exit: fires the cancel signal of every running download (engine installation and model
// downloads) and refuses every download that would register from now on, and makes a starting
// engine server give up its health wait. Returns at once; each download then ends with
// "Cancelled." within moments on its own thread. Any thread; the exit steps call it first,
// before stop_server and before the runtime is stopped.
void cancel_all_downloads(Engine& engine);

}  // namespace vt::engine
