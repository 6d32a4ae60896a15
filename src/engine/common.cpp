#include <fstream>
#include <sstream>

#include "core/os_error.h"
#include "engine/detail.h"
#include "engine/names.h"

namespace vt::engine::detail {
namespace {

core::Result<fs::path> ensure(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return core::os_failure(ec);
    return path;
}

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

ArchiveFacts facts_of(const Env& env, const BuildArchive& archive) {
    const auto& seam = env.settings.archive_facts;
    if (auto it = seam.find(std::string(archive.file)); it != seam.end())
        return {it->second.first, it->second.second};
    return {archive.size, std::string(archive.sha256)};
}

DownloadTrust trust_of(const Env& env) {
    return {env.settings.ca_file};
}

core::Result<core::CancelWatch> register_download(Engine& engine, const std::string& key) {
    std::lock_guard guard(engine.downloads_lock);
    if (engine.downloads.contains(key)) return core::fail("That is already downloading.");
    auto [trigger, watch] = core::make_cancel_signal();
    engine.downloads.emplace(key, std::move(trigger));
    return watch;
}

void finish_download(Engine& engine, const std::string& key) {
    core::CancelTrigger ended;  // dropped outside the lock; the download has ended anyway
    {
        std::lock_guard guard(engine.downloads_lock);
        auto it = engine.downloads.find(key);
        if (it == engine.downloads.end()) return;
        ended = std::move(it->second);
        engine.downloads.erase(it);
    }
}

void cancel_download(Engine& engine, const std::string& key) {
    core::CancelTrigger trigger;
    {
        std::lock_guard guard(engine.downloads_lock);
        auto it = engine.downloads.find(key);
        if (it == engine.downloads.end()) return;
        trigger = std::move(it->second);
        engine.downloads.erase(it);
    }
    trigger.fire();  // outside the lock: firing wakes the download's transfer loop
}

void send_progress(const bridge::Channel& channel, std::uint64_t done, std::uint64_t total,
                   const std::string& step) {
    json::object message;
    message["done"] = done;
    message["total"] = total;
    message["step"] = step;
    (void)channel.send(std::move(message));
}

std::string server_log_tail(const fs::path& folder) {
    auto text = read_text(folder / "server.log");
    return text ? log_tail(*text) : std::string();
}

}  // namespace vt::engine::detail
