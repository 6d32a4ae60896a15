#pragma once
// Shared by the engine's own files only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.h"
#include "core/cancel_signal.h"
#include "core/result.h"
#include "engine/detail/catalogue.h"
#include "engine/detail/download.h"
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

// The download registry. A registration is the only way to remove its own entry: it removes
// it when destroyed (on every way out of the download), and never an entry a later download
// registered under the same key after this one was cancelled.
class DownloadRegistration {
public:
    DownloadRegistration(Engine& engine, std::string key, std::uint64_t number,
                         core::CancelWatch cancel, core::CancelTrigger ended,
                         core::CancelWatch previous)
        : engine_(&engine),
          key_(std::move(key)),
          number_(number),
          cancel_(std::move(cancel)),
          previous_(std::move(previous)),
          ended_(std::move(ended)) {}
    DownloadRegistration(DownloadRegistration&& other) noexcept
        : engine_(std::exchange(other.engine_, nullptr)),
          key_(std::move(other.key_)),
          number_(other.number_),
          cancel_(std::move(other.cancel_)),
          previous_(std::move(other.previous_)),
          ended_(std::move(other.ended_)) {}
    DownloadRegistration& operator=(DownloadRegistration&&) = delete;
    DownloadRegistration(const DownloadRegistration&) = delete;
    DownloadRegistration& operator=(const DownloadRegistration&) = delete;
    // Removes its own entry (if a cancel has not already), then marks the download ended.
    ~DownloadRegistration();

    const core::CancelWatch& cancel() const { return cancel_; }

    // Blocks until a cancelled download that held the same key before has wholly ended (it may
    // still be writing its last block or unpacking), or until this one is cancelled. Answers
    // false when this one was cancelled. Call before touching the download's files.
    bool wait_for_previous() const;

private:
    Engine* engine_;  // null once moved from
    std::string key_;
    std::uint64_t number_;
    core::CancelWatch cancel_;
    core::CancelWatch previous_;  // unset when no download under this key was ending
    core::CancelTrigger ended_;   // fired when this object goes: the download has ended
};

// Fails with "That is already downloading." when the key is taken, and with "Cancelled." once
// the program is ending (cancel_all_downloads has run). Any thread.
core::Result<DownloadRegistration> register_download(Engine& engine, const std::string& key);
// Removes the key and fires its signal; a key that is not registered is ignored. Any thread.
void cancel_download(Engine& engine, std::string_view key);

// Sends one progress message {done, total, step}; a page that has gone is ignored.
void send_progress(const bridge::Channel& channel, std::uint64_t done, std::uint64_t total,
                   const std::string& step);

// The last lines of "server.log" in the engine folder.
std::string server_log_tail(const fs::path& engine_folder);

// Commands. The long ones come in two steps: begin_* runs on the worker thread that received
// the call and registers the download before anything can wait, so an engine_cancel that
// arrives before the download has begun still cancels it; run_* then runs on a thread of its
// own (core::Runtime::spawn_long).
core::Result<json::value> engine_status(Env& env);

struct EngineInstall {
    const EngineBuild* build = nullptr;
    fs::path folder;  // the engine folder
    DownloadRegistration registration;
};
core::Result<EngineInstall> begin_engine_install(Env& env, const std::string& build_id);
core::Result<json::value> run_engine_install(Env& env, const EngineInstall& install,
                                             const bridge::Channel& progress);

core::Result<json::value> engine_remove(Env& env);
// Blocks until the server answers its health address: runs on a thread of its own.
core::Result<std::uint16_t> engine_start(Env& env, const std::string& model,
                                         std::uint64_t context_length);

struct ModelDownload {
    std::string name;  // the local name
    fs::path models;   // the models folder
    // Empty when the model is already on disk: nothing is downloaded.
    std::optional<DownloadRegistration> registration;
};
core::Result<ModelDownload> begin_model_download(Env& env, const std::string& repo,
                                                 const std::string& file,
                                                 const std::optional<std::string>& token);
core::Result<json::value> run_model_download(Env& env, const ModelDownload& download,
                                             const std::string& repo, const std::string& file,
                                             const std::optional<std::string>& sha256,
                                             std::optional<std::uint64_t> size,
                                             const std::optional<std::string>& token,
                                             const bridge::Channel& progress);
core::Result<json::value> model_list(Env& env);
core::Result<json::value> model_remove(Env& env, const std::string& name);

}  // namespace vt::engine::detail
