#include <boost/asio/post.hpp>

#include "engine/detail.h"
#include "engine/engine.h"

namespace vt::engine {
namespace {

using bridge::Call;
using bridge::Reply;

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

// Task commands block on the network, files and processes, so they run on the blocking pool.
template <typename Args, typename Fn>
auto blocking_task(Env& env, Fn fn) {
    return [&env, fn](Args args, Call, Reply reply) {
        boost::asio::post(env.runtime.blocking(),
                          [fn, args = std::move(args), reply = std::move(reply)]() mutable {
                              auto result = fn(args);
                              if (!result) return reply(std::unexpected(result.error()));
                              reply(bridge::Answer(json::value(std::move(*result))));
                          });
    };
}

}  // namespace

void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_blocking<"engine_status">([&env] { return detail::engine_status(env); });
    table.on_task<"engine_install", InstallArgs>(
        blocking_task<InstallArgs>(env, [&env](InstallArgs& args) {
            return detail::engine_install(env, args.build_id, args.on_progress);
        }));
    table.on_ui<"engine_cancel", CancelArgs>([&env](CancelArgs& args) {
        detail::cancel_download(env.state, args.key);
        return core::Result<json::value>(nullptr);
    });
    // Removing stops the server and deletes a folder of hundreds of megabytes.
    table.on_blocking<"engine_remove">([&env] { return detail::engine_remove(env); });
    table.on_task<"engine_start", StartArgs>(
        blocking_task<StartArgs>(env, [&env](StartArgs& args) -> core::Result<json::value> {
            auto port = detail::engine_start(env, args.model, args.context);
            if (!port) return std::unexpected(port.error());
            return json::value(*port);
        }));
    // Stopping waits for the server's process to end.
    table.on_blocking<"engine_stop">([&env] {
        stop_server(env);
        return core::Result<json::value>(nullptr);
    });
    table.on_task<"model_download", DownloadArgs>(
        blocking_task<DownloadArgs>(env, [&env](DownloadArgs& args) {
            return detail::model_download(env, args.repo, args.file, args.sha256, args.size,
                                          args.token, args.on_progress);
        }));
    table.on_blocking<"model_list">([&env] { return detail::model_list(env); });
    table.on_blocking<"model_remove", NameArgs>(
        [&env](NameArgs& args) { return detail::model_remove(env, args.name); });
}

}  // namespace vt::engine
