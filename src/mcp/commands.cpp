/*
 * Binds the three endpoint commands to the functions that carry them out and turns their results
 * into JSON. Starting answers the listening port or the error, stopping answers null, and
 * responding answers whether the reply reached a waiting request.
 */
#include "mcp/detail/endpoint.h"
#include "mcp/detail/handoff.h"
#include "mcp/mcp.h"

namespace vt::mcp {
namespace {

struct RespondArgs {
    std::uint64_t id = 0;
    std::uint16_t status = 0;
    std::optional<std::string> session_id;
    std::string body;
    static constexpr auto fields() {
        return std::tuple(bridge::field("id", &RespondArgs::id),
                          bridge::field("status", &RespondArgs::status),
                          bridge::field("sessionId", &RespondArgs::session_id),
                          bridge::field("body", &RespondArgs::body));
    }
};

}  // namespace

// The handlers keep a reference to env, so it must outlive the table's use of them.
void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_task<"mcp_start">([&env](bridge::NoArgs, bridge::Call, bridge::Reply reply) {
        auto port = start(env);
        if (!port) return reply(std::unexpected(port.error()));
        reply(bridge::Answer(json::value(*port)));
    });
    // Stopping waits (briefly) for the listening socket to close.
    table.on_blocking<"mcp_stop">([&env] {
        stop(env.state);
        return core::Result<json::value>(nullptr);
    });
    // False is an ordinary answer, not a failure: the id is unknown, already answered or given up,
    // or the body is too long.
    table.on_ui<"mcp_respond", RespondArgs>([&env](RespondArgs& args) {
        const bool delivered = respond(env.state, args.id, args.status, std::move(args.session_id),
                                       std::move(args.body));
        return core::Result<json::value>(delivered);
    });
}

}  // namespace vt::mcp
