/*
 * Builds the table that maps command names to handlers for the whole program. The shell's own
 * handlers answer desktop_info from core's values and hand the event commands to the event hub in
 * the call's context. build_command_table registers the shell first, then the modules, then the
 * placeholders, and that last place matters because the placeholders fill whatever is still
 * unbound.
 */
#include "shell/commands.h"

#include "core/app_info.h"
#include "core/platform_info.h"
#include "engine/engine.h"
#include "folders/folders.h"
#include "mcp/mcp.h"
#include "shell/context.h"

namespace vt::shell {
namespace {

using bridge::Answer;
using bridge::Call;
using core::Result;

json::value desktop_info() {
    json::object info;
    info["version"] = core::kVersion;
    info["os"] = core::os_name();
    info["arch"] = core::arch_name();
    info["enginePort"] = core::kEnginePort;
    info["builtIn"] = true;
    return info;
}

}  // namespace

void register_commands(bridge::CommandTable& table) {
    table.on_ui("desktop_info", [](Call&) -> Result<Answer> { return desktop_info(); });

    table.on_ui("plugin:event|listen", [](Call& call) -> Result<Answer> {
        // The id from the hub is the page's handle on this listener: unlisten takes an eventId
        // along with the event name.
        const auto id = call.context->events.listen(call.page, call.args.string("event"),
                                                    call.args.channel("handler"));
        return json::value(id);
    });
    table.on_ui("plugin:event|unlisten", [](Call& call) -> Result<Answer> {
        call.context->events.unlisten(call.page.get(), call.args.string("event"),
                                      std::uint32_t(call.args.unsigned_int("eventId")));
        return json::value(nullptr);
    });
    table.on_ui("plugin:event|emit", [](Call& call) -> Result<Answer> {
        call.context->events.emit(call.args.string("event"), call.args.value("payload"));
        return json::value(nullptr);
    });
    table.on_ui("plugin:event|emit_to", [](Call& call) -> Result<Answer> {
        call.context->events.emit_to(call.args.string("target"), call.args.string("event"),
                                     call.args.value("payload"));
        return json::value(nullptr);
    });
}

void register_placeholders(bridge::CommandTable& table) {
    // A command without a handler of its own answers with a readable failure. Called before a
    // module registers, this would claim that module's commands too.
    table.bind_unbound(
        [](Call&) -> Result<Answer> { return core::fail(std::string(kNotInThisBuild)); });
}

bridge::CommandTable build_command_table() {
    bridge::CommandTable table;
    register_commands(table);
    // The modules of this build, each registering its own commands.
    folders::register_commands(table);
    engine::register_commands(table);
    mcp::register_commands(table);
    // Must stay after every register_commands call; a new module goes above this line.
    register_placeholders(table);
    return table;
}

}  // namespace vt::shell
