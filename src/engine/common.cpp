/*
 * Keeps the shared ground under the engine's commands: its folders, the record of the installed
 * build, the facts and trust a download starts from, and the registry of running downloads. The
 * registry lives in `Engine` as two maps under `downloads_lock`: `downloads` holds what runs now,
 * `ending` the end signals of cancelled downloads whose key is free again. Registering fills the
 * first map, cancelling moves an entry to the second, and a retry takes it from there to wait for
 * its predecessor.
 */
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/os_error.h"
#include "engine/detail/common.h"
#include "engine/detail/names.h"
#include "engine/engine.h"

namespace vt::engine::detail {
namespace {

// A folder that already exists is no error, so this can run on every request.
core::Result<fs::path> ensure(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return core::os_failure(ec);
    return path;
}

// An empty file gives an empty string, not nullopt: copying nothing sets the fail bit of `text`,
// while only `in` is checked.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

core::Result<fs::path> engine_folder(const Env& env) {
    return ensure(env.data_folder / "engine");
}

core::Result<fs::path> models_folder(const Env& env) {
    return ensure(env.data_folder / "models");
}

// The record is the engine tag, one space and a build id. Trimming comes first, so that a final
// newline does not become part of the id ("cpu\n" would match no build). A record with another
// tag, or an id not in this platform's catalogue, counts as nothing installed.
std::optional<std::string> installed_build(const fs::path& folder) {
    auto text = read_text(folder / "installed.txt");
    if (!text) return std::nullopt;
    std::string_view record = *text;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!record.empty() && blank(record.front())) record.remove_prefix(1);
    while (!record.empty() && blank(record.back())) record.remove_suffix(1);
    const auto space = record.find(' ');
    if (space == std::string_view::npos || record.substr(0, space) != kEngineTag)
        return std::nullopt;
    const std::string_view id = record.substr(space + 1);
    if (!find_build(id)) return std::nullopt;
    return std::string(id);
}

// An entry in the settings replaces both size and digest, never just one of them.
ArchiveFacts facts_of(const Env& env, const BuildArchive& archive) {
    const auto& seam = env.settings.archive_facts;
    if (auto it = seam.find(std::string(archive.file)); it != seam.end())
        return {it->second.first, it->second.second};
    return {archive.size, std::string(archive.sha256)};
}

DownloadTrust trust_of(const Env& env) {
    return {env.settings.ca_file};
}

core::Result<DownloadRegistration> register_download(Engine& engine, const std::string& key) {
    auto [trigger, cancel] = core::make_cancel_signal();
    auto [ended, ended_watch] = core::make_cancel_signal();
    std::lock_guard guard(engine.downloads_lock);
    if (engine.closed) return core::fail(std::string(kCancelled));
    if (engine.downloads.contains(key)) return core::fail("That is already downloading.");
    core::CancelWatch previous;
    // The end signal is handed to one successor only; if that one is cancelled too, its own signal
    // takes the place.
    if (auto it = engine.ending.find(key); it != engine.ending.end()) {
        previous = std::move(it->second);
        engine.ending.erase(it);
    }
    const std::uint64_t number = engine.next_download++;
    engine.downloads.emplace(key, RunningDownload{number, std::move(trigger), ended_watch});
    return DownloadRegistration(engine, key, number, std::move(cancel), std::move(ended),
                                std::move(previous));
}

DownloadRegistration::~DownloadRegistration() {
    if (!engine_) return;
    std::optional<RunningDownload> own;  // dropped outside the lock; the download has ended
    std::lock_guard guard(engine_->downloads_lock);
    auto it = engine_->downloads.find(key_);
    // A cancel took the entry out already, and a retry may have registered since: that entry
    // has another number and is left alone.
    if (it == engine_->downloads.end() || it->second.number != number_) return;
    own.emplace(std::move(it->second));
    engine_->downloads.erase(it);
}

// Answers true when the transfer may begin, false when this download was cancelled before or
// during the wait.
bool DownloadRegistration::wait_for_previous() const {
    if (cancel_.fired()) return false;
    if (!previous_.valid()) return true;
    // Either signal ends the wait: the previous download's end, or a cancel of this one.
    auto [wake, woken] = core::make_cancel_signal();
    auto shared = std::make_shared<core::CancelTrigger>(std::move(wake));
    const auto on_end = previous_.on_fire([shared] { shared->fire(); });
    const auto on_cancel = cancel_.on_fire([shared] { shared->fire(); });
    // The hour is no limit: a wait that runs out starts again.
    while (!woken.wait_for(std::chrono::hours(1))) {
    }
    previous_.forget(on_end);
    cancel_.forget(on_cancel);
    // Both signals may have fired by now; a cancel wins.
    return !cancel_.fired();
}

void cancel_download(Engine& engine, std::string_view key) {
    std::optional<RunningDownload> taken;
    {
        std::lock_guard guard(engine.downloads_lock);
        auto it = engine.downloads.find(key);
        if (it == engine.downloads.end()) return;
        taken.emplace(std::move(it->second));
        engine.downloads.erase(it);
        // Done under the same lock as the erase, otherwise a retry in between would find the key
        // free and no predecessor to wait for.
        engine.ending.insert_or_assign(std::string(key), taken->ended);
    }
    taken->trigger.fire();  // outside the lock: firing wakes the download's transfer loop
}

}  // namespace vt::engine::detail

namespace vt::engine {

void cancel_all_downloads(Engine& engine) {
    std::map<std::string, RunningDownload, std::less<>> taken;
    {
        std::lock_guard guard(engine.downloads_lock);
        // Set under the lock that register_download checks it under, so no download can join after
        // the swap and miss its cancel.
        engine.closed = true;
        engine.exiting.store(true);
        taken.swap(engine.downloads);
    }
    for (auto& [key, download] : taken) download.trigger.fire();
}

}  // namespace vt::engine

namespace vt::engine::detail {

void send_progress(const bridge::Channel& channel, std::uint64_t done, std::uint64_t total,
                   const std::string& step) {
    json::object message;
    message["done"] = done;
    message["total"] = total;
    message["step"] = step;
    (void)channel.send(std::move(message));
}

// A log that is missing or unreadable gives an empty text, not a failure.
std::string server_log_tail(const fs::path& folder) {
    auto text = read_text(folder / "server.log");
    return text ? log_tail(*text) : std::string();
}

}  // namespace vt::engine::detail
