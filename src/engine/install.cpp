// engine_status, engine_install and engine_remove.

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/os_error.h"
#include "engine/detail/common.h"
#include "engine/detail/release_assets.h"
#include "engine/engine.h"
#include "platform/durable.h"
#include "platform/gpu_libraries.h"

namespace vt::engine::detail {
namespace {

fs::path build_folder(const fs::path& engine, std::string_view id) {
    return engine / (std::string(kEngineTag) + "-" + std::string(id));
}

json::value running_json(Env& env) {
    auto running = running_server(env);
    if (!running) return nullptr;
    json::object out;
    out["model"] = running->model;
    out["build"] = running->build;
    return out;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes `text` to a new file beside `path`, makes it durable and moves it over `path`, so a
// failed write or a power cut leaves the previous record. The error is read at the call that
// failed, before anything else can overwrite errno.
core::Result<void> write_record(const fs::path& path, std::string_view text) {
    const fs::path next = path.string() + ".next";
    std::unique_ptr<std::FILE, FileClose> out(std::fopen(next.c_str(), "wb"));
    if (!out) return core::os_failure(errno);
    std::setvbuf(out.get(), nullptr, _IONBF, 0);  // a failed write shows at fwrite itself
    if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
        const int error = errno;
        out.reset();
        std::error_code ignored;
        fs::remove(next, ignored);
        return core::os_failure(error);
    }
    if (std::fclose(out.release()) != 0) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(next, ignored);
        return core::os_failure(error);
    }
    if (auto synced = platform::sync_path(next); !synced) {
        std::error_code ignored;
        fs::remove(next, ignored);
        return synced;
    }
    std::error_code ec;
    fs::rename(next, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(next, ignored);
        return core::os_failure(ec);
    }
    return platform::sync_path(path.parent_path());
}

}  // namespace

core::Result<json::value> engine_status(Env& env) {
    auto folder = engine_folder(env);
    if (!folder) return std::unexpected(folder.error());
    const auto gpu = platform::find_gpu_libraries(platform::system_library_folders());

    json::array builds;
    for (const auto& build : catalogue()) {
        std::uint64_t bytes = 0;
        for (const auto& archive : build.archives) bytes += facts_of(env, archive).size;
        json::object row;
        row["id"] = build.id;
        row["label"] = build.label;
        row["downloadMb"] = bytes / 1000000;
        builds.push_back(std::move(row));
    }
    json::object status;
    status["supported"] = true;
    status["tag"] = kEngineTag;
    const auto installed = installed_build(*folder);
    status["installed"] = installed ? json::value(*installed) : json::value(nullptr);
    status["recommended"] = recommend_build(gpu.cuda, gpu.vulkan, catalogue());
    status["builds"] = std::move(builds);
    status["running"] = running_json(env);
    status["port"] = env.settings.port;
    return status;
}

core::Result<EngineInstall> begin_engine_install(Env& env, const std::string& build_id) {
    const EngineBuild* build = find_build(build_id);
    if (!build) return core::fail("No engine called " + build_id + ".");
    auto folder = engine_folder(env);
    if (!folder) return std::unexpected(folder.error());
    auto registered = register_download(env.state, "engine");
    if (!registered) return std::unexpected(registered.error());
    return EngineInstall{build, *folder, std::move(*registered)};
}

core::Result<json::value> run_engine_install(Env& env, const EngineInstall& install,
                                             const bridge::Channel& progress) {
    const EngineBuild* build = install.build;
    const fs::path& folder = install.folder;
    const core::CancelWatch& cancel = install.registration.cancel();
    // A cancelled installation may still be unpacking into the staging folder this one is
    // about to clear.
    if (!install.registration.wait_for_previous()) return core::fail(std::string(kCancelled));

    // What to download and how to check it, settled before any archive byte is fetched. An
    // archive whose digest is neither pinned nor published could not be checked after the
    // download, and what it holds would then be run.
    auto archives = resolve_archives(env, *build, cancel);
    if (!archives) return std::unexpected(archives.error());
    std::uint64_t total = 0;
    for (const auto& archive : *archives) total += archive.size;
    std::uint64_t before = 0;
    const fs::path final_folder = build_folder(folder, build->id);
    const fs::path staging = final_folder.string() + ".unpacking";
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return core::os_failure(ec);

    const std::string step = "Downloading the engine (" + std::string(build->label) + ")";
    for (const auto& archive : *archives) {
        const fs::path part = folder / (archive.file + ".part");
        const std::string url = env.settings.code_host + "/ggml-org/llama.cpp/releases/download/" +
                                std::string(kEngineTag) + "/" + archive.file;
        auto got = download_to_part(
            url, part, std::nullopt, cancel,
            [&](std::uint64_t done, std::uint64_t) {
                send_progress(progress, before + done, total, step);
            },
            trust_of(env));
        if (!got) return std::unexpected(got.error());
        if (got->length != archive.size || got->sha256 != archive.sha256) {
            fs::remove(part, ec);
            return core::fail(archive.file +
                              " did not match the file Vellumtide checked, so it was not used. "
                              "Try again.");
        }
        send_progress(progress, before + archive.size, total, "Unpacking");
        if (auto unpacked = extract_archive(part, staging, cancel); !unpacked) {
            // Half a build takes room and is never used: the next installation starts afresh.
            // A cancelled one leaves it to the retry that may already be waiting on it.
            if (!cancel.fired()) remove_quietly(staging);
            return std::unexpected(unpacked.error());
        }
        fs::remove(part, ec);
        before += archive.size;
    }

    // A cancel that came while unpacking: the staging folder may now belong to a retry.
    if (cancel.fired()) return core::fail(std::string(kCancelled));
    // On the disk before the record can name it.
    if (auto synced = platform::sync_tree(staging); !synced) {
        remove_quietly(staging);
        return std::unexpected(synced.error());
    }
    remove_quietly(final_folder);
    fs::rename(staging, final_folder, ec);
    if (ec) return core::os_failure(ec);
    if (auto synced = platform::sync_path(folder); !synced) return std::unexpected(synced.error());
    if (!fs::exists(final_folder / kServerProgram, ec))
        return core::fail("The engine unpacked without its server. Try again.");
    // Which files the build came from, one name a line: the code host may have packed it
    // otherwise than the catalogue names it.
    std::string used;
    for (const auto& archive : *archives) used += archive.file + "\n";
    if (auto written = write_record(folder / "installed-archives.txt", used); !written)
        return std::unexpected(written.error());
    const std::string record = std::string(kEngineTag) + " " + std::string(build->id);
    if (auto written = write_record(folder / "installed.txt", record); !written)
        return std::unexpected(written.error());
    for (const auto& other : catalogue()) {
        if (other.id != build->id) remove_quietly(build_folder(folder, other.id));
    }
    return json::value(nullptr);
}

core::Result<json::value> engine_remove(Env& env) {
    stop_server(env);
    auto folder = engine_folder(env);
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    fs::remove_all(*folder, ec);
    if (ec) return core::os_failure(ec);
    return json::value(nullptr);
}

}  // namespace vt::engine::detail
