// control_info, control_power, control_notice and control_run.

#include <filesystem>
#include <string>
#include <system_error>

#include "control/detail/commands.h"
#include "control/detail/system.h"
#include "folders/folders.h"
#include "platform/command_run.h"
#include "platform/control_facts.h"
#include "platform/network_adapters.h"
#include "platform/notifications.h"
#include "platform/power.h"

namespace vt::control::detail {
namespace {

namespace fs = std::filesystem;

struct PowerArgs {
    std::string action;
    static constexpr auto fields() {
        return std::tuple(bridge::field("action", &PowerArgs::action));
    }
};

struct NoticeArgs {
    std::string title;
    std::string body;
    static constexpr auto fields() {
        return std::tuple(bridge::field("title", &NoticeArgs::title),
                          bridge::field("body", &NoticeArgs::body));
    }
};

struct RunArgs {
    std::string command;
    std::string folder;
    static constexpr auto fields() {
        return std::tuple(bridge::field("command", &RunArgs::command),
                          bridge::field("folder", &RunArgs::folder));
    }
};

core::Result<json::value> as_null(core::Result<void> done) {
    if (!done) return std::unexpected(done.error());
    return json::value(nullptr);
}

json::value info() {
    const platform::ControlFacts facts = platform::control_facts();
    json::object answer;
    answer["frame"] = facts.frame;
    answer["input"] = facts.input;
    answer["power"] = platform::power_available();
    answer["run"] = true;
    // The interfaces cannot be read: no address to offer, not a failure.
    const auto adapters = platform::network_adapters();
    const auto mac = adapters ? chosen_mac(*adapters) : std::nullopt;
    answer["mac"] = mac ? json::value(*mac) : json::value(nullptr);
    return answer;
}

core::Result<void> power(std::string_view action) {
    if (action == "sleep") {
        if (!platform::suspend()) return core::fail(std::string(kNoSleep));
        return {};
    }
    if (action == "lock") return platform::lock_session();
    return core::fail(std::string(kNotLockOrSleep));
}

// The granted folder `folder` names, exactly: a folder inside one does not qualify.
core::Result<fs::path> granted_folder(const Env& env, std::string_view folder) {
    std::error_code ec;
    const fs::path resolved = folder.find('\0') == std::string_view::npos
                                  ? fs::canonical(fs::path(folder), ec)
                                  : fs::path();
    if (resolved.empty() || ec) return core::fail(std::string(kFolderGone));
    if (!folders::is_granted_root(folders::load_folders(env.data_folder), resolved))
        return core::fail(std::string(kFolderNotGranted));
    return resolved;
}

// Blocks for up to the limit: runs on a thread of its own.
core::Result<json::value> run(const Env& env, const RunArgs& args) {
    auto folder = granted_folder(env, args.folder);
    if (!folder) return std::unexpected(folder.error());
    auto outcome =
        platform::run_shell_command({args.command, *folder, env.settings.run_limit, kOutputLimit});
    if (!outcome) return core::fail(std::string(kCouldNotStart) + outcome.error().text);
    json::object answer;
    if (!outcome->code) {
        answer["output"] = stopped_text(env.settings.run_limit);
        answer["code"] = nullptr;
        answer["cut"] = false;
        return answer;
    }
    JoinedOutput joined = join_output(outcome->out, outcome->err);
    answer["output"] = std::move(joined.text);
    answer["code"] = *outcome->code;
    answer["cut"] = joined.cut;
    return answer;
}

}  // namespace

void register_system_commands(bridge::CommandTable& table, Env& env) {
    // Both wait on other programs (the X server, logind on the system bus), each call bounded:
    // on the blocking pool, never on the UI thread.
    table.on_blocking<"control_info">([] { return core::Result<json::value>(info()); });
    table.on_blocking<"control_power", PowerArgs>(
        [](PowerArgs& args) { return as_null(power(args.action)); });
    // Answers once the notification service has.
    table.on_deferred<"control_notice", NoticeArgs>([](NoticeArgs args, bridge::Reply reply) {
        platform::show_notification(std::string(first_code_points(args.title, kTitleLimit)),
                                    std::string(first_code_points(args.body, kBodyLimit)),
                                    [reply = std::move(reply)](core::Result<void> shown) {
                                        if (!shown) return reply(std::unexpected(shown.error()));
                                        reply(bridge::Answer(json::value(nullptr)));
                                    });
    });
    // A command may run for the whole limit and several may run at once: each waits on a
    // thread of its own rather than holding one of the blocking pool's few threads for a
    // minute.
    table.on_task<"control_run", RunArgs>([&env](RunArgs args, bridge::Call, bridge::Reply reply) {
        auto job = [&env, args = std::move(args), reply]() mutable {
            auto answer = run(env, args);
            if (!answer) return reply(std::unexpected(answer.error()));
            reply(bridge::Answer(std::move(*answer)));
        };
        if (!env.runtime.spawn_long(std::move(job)))
            reply(core::fail(std::string(kCouldNotStart) + "Vellumtide is closing."));
    });
}

}  // namespace vt::control::detail
