// The engine server's life: engine_start with its health wait, stop_server, running_server.

#include <chrono>
#include <thread>

#include "core/http_client.h"
#include "engine/detail/common.h"
#include "engine/detail/names.h"
#include "engine/engine.h"

namespace vt::engine {

// Looking also cleans up: a record whose process has ended is taken out, and the caller gets
// nothing, as with an empty slot. The health wait in engine_start notices a crash this way.
std::optional<ServerInfo> running_server(Engine& engine) {
    std::optional<RunningServer> ended;  // reaped already; destroyed outside the lock
    std::lock_guard guard(engine.server_lock);
    if (!engine.server) return std::nullopt;
    if (engine.server->process.has_ended()) {
        ended = std::move(engine.server);
        // Moving out of an optional leaves it engaged with a moved-from record, so the slot must
        // be emptied as well.
        engine.server.reset();
        return std::nullopt;
    }
    return ServerInfo{engine.server->model, engine.server->build};
}

std::optional<ServerInfo> running_server(Env& env) {
    return running_server(env.state);
}

// Under the lock the record only changes hands; the kill and the wait come after it, so they do
// not hold up running_server. Of two calls at once, only one gets the record to end.
void stop_server(Engine& engine) {
    std::optional<RunningServer> taken;
    {
        std::lock_guard guard(engine.server_lock);
        taken = std::move(engine.server);
        engine.server.reset();
    }
    if (taken) taken->process.kill_and_wait();
}

void stop_server(Env& env) {
    stop_server(env.state);
}

namespace detail {
namespace {

constexpr std::chrono::milliseconds kAttemptLimit{2000};
// The time limit is tested once per round, so the wait can pass health_limit by roughly one
// attempt and one pause, 2000 + 500 = 2500 ms.
constexpr std::chrono::milliseconds kBetweenAttempts{500};

bool healthy(std::uint16_t port) {
    core::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    // The request stays on this computer, so no proxy may carry it.
    request.proxy = core::http::Proxy::None;
    request.total_timeout = kAttemptLimit;
    request.connect_timeout = kAttemptLimit;
    const auto answer = core::http::fetch(request);
    // Any other outcome of the fetch gives a null pointer and counts as not healthy yet, as does a
    // status such as 503.
    const auto* response = std::get_if<core::http::SmallResponse>(&answer);
    return response && response->head.status >= 200 && response->head.status <= 299;
}

}  // namespace

// Gives the port only once a health request has succeeded. The checks on names and folders come
// before anything is stopped, so an unknown model or a missing engine leaves a running server
// untouched.
core::Result<std::uint16_t> engine_start(Env& env, const std::string& model,
                                         std::uint64_t context_length) {
    if (!is_local_model_name(model)) return core::fail("No such model.");
    auto folder = engine_folder(env);
    if (!folder) return std::unexpected(folder.error());
    const auto installed = installed_build(*folder);
    if (!installed) return core::fail("Download the engine first.");
    const EngineBuild* build = find_build(*installed);
    if (!build) return core::fail("No engine called " + *installed + ".");
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    const fs::path model_path = *models / model;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(model_path, ec)))
        return core::fail("That model is not on this computer.");

    // The old server may hold the port the new one needs. It stays gone even when the log file or
    // the launch fails.
    stop_server(env);
    auto log = platform::OutputFile::create(*folder / "server.log");
    if (!log) return std::unexpected(log.error());

    const std::uint16_t port = env.settings.port;
    const fs::path build_path = *folder / (std::string(kEngineTag) + "-" + std::string(build->id));
    platform::ProcessSpec launch;
    launch.program = build_path / kServerProgram;
    launch.working_folder = build_path;
    launch.args = {"-m",
                   model_path.string(),
                   "--host",
                   "127.0.0.1",
                   "--port",
                   std::to_string(port),
                   "-c",
                   std::to_string(clamp_context(context_length)),
                   "-ngl",
                   std::to_string(build->gpu_layers),
                   "--jinja",
                   "--alias",
                   model_alias(model)};
    auto child = platform::ChildProcess::spawn(launch, *log);
    if (!child) return core::fail("The engine would not start: " + child.error().text);
    {
        // Usually empty after stop_server, but another start may have filled the slot meanwhile.
        // Declared before the guard, it is destroyed after the unlock.
        std::optional<RunningServer> replaced;  // killed outside the lock
        std::lock_guard guard(env.state.server_lock);
        replaced = std::move(env.state.server);
        env.state.server.emplace(RunningServer{std::move(*child), model, std::string(build->id)});
    }

    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - started >= env.settings.health_limit) {
            stop_server(env);
            return core::fail("The engine took too long to load the model.\n" +
                              server_log_tail(*folder));
        }
        // At exit the server is stopped and this wait ends with it; a server put in the slot
        // just after the exit steps ran is stopped here.
        if (env.state.exiting.load()) {
            stop_server(env);
            return core::fail(std::string(kCancelled));
        }
        // Tested before the request, so a crash is reported at once with the log tail. A
        // stop_server call from another thread also ends the wait here.
        if (!running_server(env))
            return core::fail("The engine stopped while loading the model.\n" +
                              server_log_tail(*folder));
        if (healthy(port)) return port;
        std::this_thread::sleep_for(kBetweenAttempts);
    }
}

}  // namespace detail
}  // namespace vt::engine
