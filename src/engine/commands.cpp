#include <memory>

#include "engine/detail.h"
#include "engine/engine.h"
#include "shell/context.h"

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

// Runs `work` on a thread of its own: downloads, installations and the engine's health wait
// block for minutes or hours, and a bounded pool would make the next one wait silently. When
// the runtime is stopping (the program is quitting) the call is answered as cancelled.
template <typename Work>
void run_long(Call& call, const Reply& reply, Work work) {
    if (!call.context->runtime.spawn_long(std::move(work)))
        reply(core::fail(std::string(kCancelled)));
}

// engine_install and model_download: the download is registered on the calling worker thread,
// before its own thread starts, so a cancel can never arrive before the key exists.
void engine_install(Call call, Reply reply) {
    auto install = detail::begin_engine_install(*call.context, call.args.string("buildId"));
    if (!install) return reply(std::unexpected(install.error()));
    auto job = std::make_shared<detail::EngineInstall>(std::move(*install));
    run_long(call, reply, [call, reply, job = std::move(job)]() mutable {
        auto answer = as_answer(
            detail::run_engine_install(*call.context, *job, call.args.channel("onProgress")));
        job.reset();  // unregistered before the answer, so a retry right after it is accepted
        reply(std::move(answer));
    });
}

void model_download(Call call, Reply reply) {
    const std::string repo = call.args.string("repo");
    const std::string file = call.args.string("file");
    const auto token = call.args.optional_string("token");
    auto begun = detail::begin_model_download(*call.context, repo, file, token);
    if (!begun) return reply(std::unexpected(begun.error()));
    if (!begun->registration) return reply(Answer(json::value(begun->name)));
    auto job = std::make_shared<detail::ModelDownload>(std::move(*begun));
    run_long(call, reply, [call, reply, job = std::move(job), repo, file, token]() mutable {
        auto answer = as_answer(detail::run_model_download(
            *call.context, *job, repo, file, call.args.optional_string("sha256"),
            call.args.optional_unsigned_int("size"), token, call.args.channel("onProgress")));
        job.reset();  // unregistered before the answer, so a retry right after it is accepted
        reply(std::move(answer));
    });
}

void engine_start(Call call, Reply reply) {
    run_long(call, reply, [call, reply]() -> void {
        auto port = detail::engine_start(*call.context, call.args.string("model"),
                                         call.args.unsigned_int("context"));
        if (!port) return reply(std::unexpected(port.error()));
        reply(Answer(json::value(*port)));
    });
}

}  // namespace

void register_commands(bridge::CommandTable& table) {
    table.on_ui("engine_status",
                [](Call& call) { return as_answer(detail::engine_status(*call.context)); });
    table.on_task("engine_install", engine_install);
    table.on_ui("engine_cancel", [](Call& call) -> Result<Answer> {
        detail::cancel_download(call.context->state.engine, call.args.string("key"));
        return Answer(json::value(nullptr));
    });
    table.on_ui("engine_remove",
                [](Call& call) { return as_answer(detail::engine_remove(*call.context)); });
    table.on_task("engine_start", engine_start);
    table.on_ui("engine_stop", [](Call& call) -> Result<Answer> {
        stop_server(*call.context);
        return Answer(json::value(nullptr));
    });
    table.on_task("model_download", model_download);
    table.on_ui("model_list",
                [](Call& call) { return as_answer(detail::model_list(*call.context)); });
    table.on_ui("model_remove", [](Call& call) {
        return as_answer(detail::model_remove(*call.context, call.args.string("name")));
    });
}

}  // namespace vt::engine
