#pragma once
// Shared by the engine's own files only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/call.h"
#include "core/cancel_signal.h"
#include "core/result.h"
#include "engine/catalogue.h"
#include "engine/download.h"
#include "engine/engine.h"

namespace vt::engine::detail {

namespace fs = std::filesystem;

// The local data folder's "engine" and "models" folders, created with any missing parents.
core::Result<fs::path> engine_folder(const Env& env);
core::Result<fs::path> models_folder(const Env& env);

// The installed build id from "installed.txt", if the record is valid.
std::optional<std::string> installed_build(const fs::path& engine_folder);

// An archive's size and digest as this run knows them (tests may supply them).
struct ArchiveFacts {
    std::uint64_t size = 0;
    std::string sha256;
    bool known() const { return size > 0 && sha256.size() == 64; }
};
ArchiveFacts facts_of(const Env& env, const BuildArchive& archive);

DownloadTrust trust_of(const Env& env);

// The download registry. register_download fails with "That is already downloading.".
core::Result<core::CancelWatch> register_download(Engine& engine, const std::string& key);
void finish_download(Engine& engine, const std::string& key);
void cancel_download(Engine& engine, const std::string& key);

// Removes the key on every way out of a download.
class DownloadKey {
public:
    DownloadKey(Engine& engine, std::string key) : engine_(engine), key_(std::move(key)) {}
    ~DownloadKey() { finish_download(engine_, key_); }
    DownloadKey(const DownloadKey&) = delete;
    DownloadKey& operator=(const DownloadKey&) = delete;

private:
    Engine& engine_;
    std::string key_;
};

// Sends one progress message {done, total, step}; a page that has gone is ignored.
void send_progress(const bridge::Channel& channel, std::uint64_t done, std::uint64_t total,
                   const std::string& step);

// The last lines of "server.log" in the engine folder.
std::string server_log_tail(const fs::path& engine_folder);

// Commands.
core::Result<json::value> engine_status(Env& env);
core::Result<json::value> engine_install(Env& env, const std::string& build_id,
                                         const bridge::Channel& progress);
core::Result<json::value> engine_remove(Env& env);
core::Result<std::uint16_t> engine_start(Env& env, const std::string& model,
                                         std::uint64_t context_length);
core::Result<json::value> model_download(Env& env, const std::string& repo, const std::string& file,
                                         const std::optional<std::string>& sha256,
                                         std::optional<std::uint64_t> size,
                                         const std::optional<std::string>& token,
                                         const bridge::Channel& progress);
core::Result<json::value> model_list(Env& env);
core::Result<json::value> model_remove(Env& env, const std::string& name);

}  // namespace vt::engine::detail
