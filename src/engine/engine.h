#pragma once
// The local model engine: the build catalogue and its installation, the engine server's life,
// model downloads, the one resumable download they share, and the hardware inventory that
// tells the web app which models fit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bridge/command_table.h"
#include "core/app_info.h"
#include "core/cancel_signal.h"
#include "core/result.h"
#include "core/runtime.h"
#include "engine/state.h"

namespace vt::engine {

// The code host that publishes llama.cpp's release builds, its REST API (which lists each
// release's files with their sizes and SHA-256 digests), and the model hub.
inline constexpr std::string_view kCodeHostOrigin = "https://github.com";
inline constexpr std::string_view kApiOrigin = "https://api.github.com";
inline constexpr std::string_view kModelHubOrigin = "https://huggingface.co";
// How long a started server may take to answer its health address.
inline constexpr std::chrono::milliseconds kHealthLimit{240000};

// Users get the defaults; tests point the engine at servers of their own.
struct Settings {
    std::string code_host = std::string(kCodeHostOrigin);
    std::string api_origin = std::string(kApiOrigin);
    std::string model_hub = std::string(kModelHubOrigin);
    // A certificate authority file to trust instead of the system's roots (empty: the system's).
    std::string ca_file;
    // The engine server's loopback port.
    std::uint16_t port = core::kEnginePort;
    std::chrono::milliseconds health_limit = kHealthLimit;
    // Size and SHA-256 of engine archives by file name, for archives the tests build. Like a
    // digest pinned in the catalogue, it spares reading the release's details.
    std::map<std::string, std::pair<std::uint64_t, std::string>> archive_facts;
};

// What the engine may reach.
struct Env {
    Engine& state;
    core::Runtime& runtime;
    // The local data folder, which holds the folders "engine" and "models".
    std::filesystem::path data_folder;
    Settings settings;
};

// engine_status, engine_install, engine_cancel, engine_remove, engine_start, engine_stop,
// model_download, model_list, model_remove, and the hardware inventory system_info. `env`
// outlives the table.
void register_commands(bridge::CommandTable& table, Env& env);

struct ServerInfo {
    std::string model;  // the model's local name
    std::string build;  // the build id it was started with
};

// Whether the engine server still runs, asked without waiting. A server found to have ended is
// dropped from the slot. Any thread.
std::optional<ServerInfo> running_server(Engine& engine);
std::optional<ServerInfo> running_server(Env& env);

// Takes the server out of its slot, kills its process at once and waits until it has ended.
// Blocks the caller for as long as that takes (normally milliseconds). Any thread; the exit
// handler calls it on the UI thread.
void stop_server(Engine& engine);
void stop_server(Env& env);

// For exit: fires the cancel signal of every running download (engine installation and model
// downloads) and refuses every download that would register from now on, and makes a starting
// engine server give up its health wait. Returns at once; each download then ends with
// "Cancelled." within moments on its own thread. Any thread; the exit steps call it first,
// before stop_server and before the runtime is stopped.
void cancel_all_downloads(Engine& engine);

// Unpacks an archive (zip or tar.gz, stored and deflated entries) into `target`, as engine builds
// are unpacked and the updater unpacks release bundles. When every entry lies under one top-level
// folder, that folder is stripped. An entry whose path would leave the target (absolute, "..", or
// through a link, or a link of the finished tree leading out) fails the whole extraction, and so
// does an entry that is neither a file, a folder nor a link; file modes are kept without the
// setuid, setgid and sticky bits. Every write is checked: a full disk fails with the system's
// text, and each file must get all its bytes. Fails with the reader's description of the error,
// or with "Cancelled." when `cancel` has fired before the first entry or between two entries.
// `after_entry`, when set, is called after each entry is on disk. What was unpacked before a
// failure stays in `target`: the caller removes it.
core::Result<void> extract_archive(const std::filesystem::path& archive,
                                   const std::filesystem::path& target,
                                   const core::CancelWatch& cancel,
                                   const std::function<void()>& after_entry = {});

}  // namespace vt::engine
