#include <boost/asio/post.hpp>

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

// Task commands block on the network, files and processes, so they run on the blocking pool.
template <typename Fn>
bridge::CommandTable::TaskHandler blocking_task(Fn fn) {
    return [fn](Call call, Reply reply) {
        auto& pool = call.context->runtime.blocking();
        boost::asio::post(pool, [fn, call = std::move(call), reply = std::move(reply)]() mutable {
            reply(fn(call));
        });
    };
}

}  // namespace

void register_commands(bridge::CommandTable& table) {
    table.on_ui("engine_status",
                [](Call& call) { return as_answer(detail::engine_status(*call.context)); });
    table.on_task(
        "engine_install", blocking_task([](Call& call) {
            return as_answer(detail::engine_install(*call.context, call.args.string("buildId"),
                                                    call.args.channel("onProgress")));
        }));
    table.on_ui("engine_cancel", [](Call& call) -> Result<Answer> {
        detail::cancel_download(call.context->state.engine, call.args.string("key"));
        return Answer(json::value(nullptr));
    });
    table.on_ui("engine_remove",
                [](Call& call) { return as_answer(detail::engine_remove(*call.context)); });
    table.on_task("engine_start", blocking_task([](Call& call) -> Result<Answer> {
                      auto port = detail::engine_start(*call.context, call.args.string("model"),
                                                       call.args.unsigned_int("context"));
                      if (!port) return std::unexpected(port.error());
                      return Answer(json::value(*port));
                  }));
    table.on_ui("engine_stop", [](Call& call) -> Result<Answer> {
        stop_server(*call.context);
        return Answer(json::value(nullptr));
    });
    table.on_task("model_download", blocking_task([](Call& call) {
                      std::optional<std::uint64_t> size = call.args.optional_unsigned_int("size");
                      return as_answer(detail::model_download(
                          *call.context, call.args.string("repo"), call.args.string("file"),
                          call.args.optional_string("sha256"), size,
                          call.args.optional_string("token"), call.args.channel("onProgress")));
                  }));
    table.on_ui("model_list",
                [](Call& call) { return as_answer(detail::model_list(*call.context)); });
    table.on_ui("model_remove", [](Call& call) {
        return as_answer(detail::model_remove(*call.context, call.args.string("name")));
    });
}

}  // namespace vt::engine
