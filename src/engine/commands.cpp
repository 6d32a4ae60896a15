#include <memory>

#include "engine/detail/common.h"
#include "engine/detail/system_info.h"
#include "engine/engine.h"

namespace vt::engine {
namespace {

using bridge::Answer;
using bridge::Call;
using bridge::Reply;
using core::Result;

Result<Answer> as_answer(Result<json::value> result) {
    if (!result) return std::unexpected(result.error());
    return Answer(std::move(*result));
}

struct InstallArgs {
    std::string build_id;
    bridge::Channel on_progress;
    static constexpr auto fields() {
        return std::tuple(bridge::field("buildId", &InstallArgs::build_id),
                          bridge::field("onProgress", &InstallArgs::on_progress));
    }
};

struct CancelArgs {
    std::string key;
    static constexpr auto fields() { return std::tuple(bridge::field("key", &CancelArgs::key)); }
};

struct StartArgs {
    std::string model;
    std::uint32_t context = 0;
    static constexpr auto fields() {
        return std::tuple(bridge::field("model", &StartArgs::model),
                          bridge::field("context", &StartArgs::context));
    }
};

struct DownloadArgs {
    std::string repo;
    std::string file;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> size;
    std::optional<std::string> token;
    bridge::Channel on_progress;
    static constexpr auto fields() {
        return std::tuple(bridge::field("repo", &DownloadArgs::repo),
                          bridge::field("file", &DownloadArgs::file),
                          bridge::field("sha256", &DownloadArgs::sha256),
                          bridge::field("size", &DownloadArgs::size),
                          bridge::field("token", &DownloadArgs::token),
                          bridge::field("onProgress", &DownloadArgs::on_progress));
    }
};

struct NameArgs {
    std::string name;
    static constexpr auto fields() { return std::tuple(bridge::field("name", &NameArgs::name)); }
};

// Runs `work` on a thread of its own: downloads, installations and the engine's health wait
// block for minutes or hours, and a bounded pool would make the next one wait silently. When
// the runtime is stopping (the program is quitting) the call is answered as cancelled.
template <typename Work>
void run_long(Env& env, const Reply& reply, Work work) {
    if (!env.runtime.spawn_long(std::move(work))) reply(core::fail(std::string(kCancelled)));
}

// engine_install and model_download: the download is registered on the calling worker thread,
// before its own thread starts, so a cancel can never arrive before the key exists.
void engine_install(Env& env, InstallArgs args, Reply reply) {
    auto install = detail::begin_engine_install(env, args.build_id);
    if (!install) return reply(std::unexpected(install.error()));
    auto job = std::make_shared<detail::EngineInstall>(std::move(*install));
    run_long(env, reply, [&env, args, reply, job = std::move(job)]() mutable {
        auto answer = as_answer(detail::run_engine_install(env, *job, args.on_progress));
        job.reset();  // unregistered before the answer, so a retry right after it is accepted
        reply(std::move(answer));
    });
}

void model_download(Env& env, DownloadArgs args, Reply reply) {
    auto begun = detail::begin_model_download(env, args.repo, args.file, args.token);
    if (!begun) return reply(std::unexpected(begun.error()));
    if (!begun->registration) return reply(Answer(json::value(begun->name)));
    auto job = std::make_shared<detail::ModelDownload>(std::move(*begun));
    run_long(env, reply, [&env, args, reply, job = std::move(job)]() mutable {
        auto answer = as_answer(detail::run_model_download(
            env, *job, args.repo, args.file, args.sha256, args.size, args.token, args.on_progress));
        job.reset();  // unregistered before the answer, so a retry right after it is accepted
        reply(std::move(answer));
    });
}

void engine_start(Env& env, StartArgs args, Reply reply) {
    run_long(env, reply, [&env, args, reply]() -> void {
        auto port = detail::engine_start(env, args.model, args.context);
        if (!port) return reply(std::unexpected(port.error()));
        reply(Answer(json::value(*port)));
    });
}

}  // namespace

void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_blocking<"engine_status">([&env] { return detail::engine_status(env); });
    table.on_task<"engine_install", InstallArgs>([&env](InstallArgs args, Call, Reply reply) {
        engine_install(env, std::move(args), std::move(reply));
    });
    table.on_ui<"engine_cancel", CancelArgs>([&env](CancelArgs& args) {
        detail::cancel_download(env.state, args.key);
        return Result<json::value>(nullptr);
    });
    // Removing stops the server and deletes a folder of hundreds of megabytes.
    table.on_blocking<"engine_remove">([&env] { return detail::engine_remove(env); });
    table.on_task<"engine_start", StartArgs>([&env](StartArgs args, Call, Reply reply) {
        engine_start(env, std::move(args), std::move(reply));
    });
    // Stopping waits for the server's process to end.
    table.on_blocking<"engine_stop">([&env] {
        stop_server(env);
        return Result<json::value>(nullptr);
    });
    table.on_task<"model_download", DownloadArgs>([&env](DownloadArgs args, Call, Reply reply) {
        model_download(env, std::move(args), std::move(reply));
    });
    table.on_blocking<"model_list">([&env] { return detail::model_list(env); });
    table.on_blocking<"model_remove", NameArgs>(
        [&env](NameArgs& args) { return detail::model_remove(env, args.name); });
    // A few small files and system calls, well under a frame's time: run where it is called.
    table.on_ui<"system_info", bridge::NoArgs>([](bridge::NoArgs&) {
        return Result<json::value>(detail::system_info(detail::live_system_sources()));
    });
}

}  // namespace vt::engine
