// engine_status, engine_install and engine_remove.

#include <fstream>

#include "core/os_error.h"
#include "engine/archive.h"
#include "engine/detail.h"
#include "engine/engine.h"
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

core::Result<json::value> engine_install(Env& env, const std::string& build_id,
                                         const bridge::Channel& progress) {
    const EngineBuild* build = find_build(build_id);
    if (!build) return core::fail("No engine called " + build_id + ".");
    // An archive whose digest this program does not know could not be checked after download,
    // and what it holds would then be run: refuse before any byte is fetched.
    for (const auto& archive : build->archives) {
        if (!facts_of(env, archive).known())
            return core::fail(std::string(archive.file) +
                              " has no checksum in this version of Vellumtide, so it was not "
                              "downloaded.");
    }
    auto folder = engine_folder(env);
    if (!folder) return std::unexpected(folder.error());
    auto cancel = register_download(env.state, "engine");
    if (!cancel) return std::unexpected(cancel.error());
    DownloadKey registered(env.state, "engine");

    std::uint64_t total = 0;
    for (const auto& archive : build->archives) total += facts_of(env, archive).size;
    std::uint64_t before = 0;
    const fs::path final_folder = build_folder(*folder, build->id);
    const fs::path staging = final_folder.string() + ".unpacking";
    remove_quietly(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return core::os_failure(ec);

    const std::string step = "Downloading the engine (" + std::string(build->label) + ")";
    for (const auto& archive : build->archives) {
        const ArchiveFacts facts = facts_of(env, archive);
        const fs::path part = *folder / (std::string(archive.file) + ".part");
        const std::string url = env.settings.code_host + "/ggml-org/llama.cpp/releases/download/" +
                                std::string(kEngineTag) + "/" + std::string(archive.file);
        auto got = download_to_part(
            url, part, std::nullopt, *cancel,
            [&](std::uint64_t done, std::uint64_t) {
                send_progress(progress, before + done, total, step);
            },
            trust_of(env));
        if (!got) return std::unexpected(got.error());
        if (got->length != facts.size || got->sha256 != facts.sha256) {
            fs::remove(part, ec);
            return core::fail(std::string(archive.file) +
                              " did not match the file Vellumtide checked, so it was not used. "
                              "Try again.");
        }
        send_progress(progress, before + facts.size, total, "Unpacking");
        if (auto unpacked = extract_archive(part, staging); !unpacked)
            return std::unexpected(unpacked.error());
        fs::remove(part, ec);
        before += facts.size;
    }

    remove_quietly(final_folder);
    fs::rename(staging, final_folder, ec);
    if (ec) return core::os_failure(ec);
    if (!fs::exists(final_folder / kServerProgram, ec))
        return core::fail("The engine unpacked without its server. Try again.");
    {
        std::ofstream record(*folder / "installed.txt", std::ios::binary | std::ios::trunc);
        record << kEngineTag << ' ' << build->id;
        record.close();
        if (!record) return core::fail(core::last_os_error_text());
    }
    for (const auto& other : catalogue()) {
        if (other.id != build->id) remove_quietly(build_folder(*folder, other.id));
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
