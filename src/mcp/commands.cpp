#include "mcp/bridge.h"
#include "mcp/endpoint.h"
#include "mcp/mcp.h"
#include "shell/context.h"

namespace vt::mcp {

using bridge::Answer;
using bridge::Call;
using core::Result;

void register_commands(bridge::CommandTable& table) {
    table.on_task("mcp_start", [](Call call, bridge::Reply reply) {
        auto port = start(*call.context);
        if (!port) return reply(std::unexpected(port.error()));
        reply(Answer(json::value(*port)));
    });
    table.on_ui("mcp_stop", [](Call& call) -> Result<Answer> {
        stop(call.context->state.mcp);
        return json::value(nullptr);
    });
    table.on_ui("mcp_respond", [](Call& call) -> Result<Answer> {
        const bool delivered =
            respond(call.context->state.mcp, call.args.unsigned_int("id"),
                    std::uint16_t(call.args.unsigned_int("status")),
                    call.args.optional_string("sessionId"), call.args.string("body"));
        return json::value(delivered);
    });
}

}  // namespace vt::mcp
