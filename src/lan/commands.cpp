/*
 * Turns the web app's lan_start, lan_stop, lan_send and lan_close calls into operations on the
 * link and its phone connections. Sending and closing look up the connection's outbox by its sock
 * number, in a table shared with the connection tasks, and only queue there; the connection's own
 * task does the writing. A true answer from lan_send therefore means queued, not delivered.
 */
#include <cstdint>
#include <memory>
#include <string>

#include "lan/detail/link.h"
#include "lan/detail/outbox.h"
#include "lan/lan.h"

namespace vt::lan {
namespace {

struct StartArgs {
    std::string id;
    static constexpr auto fields() { return std::tuple(bridge::field("id", &StartArgs::id)); }
};

struct SendArgs {
    std::uint32_t sock = 0;
    std::string text;
    static constexpr auto fields() {
        return std::tuple(bridge::field("sock", &SendArgs::sock),
                          bridge::field("text", &SendArgs::text));
    }
};

struct CloseArgs {
    std::uint32_t sock = 0;
    static constexpr auto fields() { return std::tuple(bridge::field("sock", &CloseArgs::sock)); }
};

// lan_send: true when the text was queued on a live connection.
core::Result<bool> send(Lan& lan, std::uint32_t sock, std::string text) {
    // Counted in bytes, with exactly kMaxText still accepted. Checked before the lookup, so an
    // over-long text is an error even for an unknown sock, where a shorter one answers false.
    if (text.size() > kMaxText) return core::fail("The frame is too long.");
    // A shared reference keeps the outbox alive once the lock is released, even if the
    // connection's task erases its entry before the push.
    std::shared_ptr<Outbox> outbox;
    {
        std::lock_guard guard(lan.connections_lock);
        const auto it = lan.connections.find(sock);
        if (it == lan.connections.end()) return false;
        outbox = it->second;
    }
    return outbox->push_text(std::move(text));
}

// lan_close: the texts queued before are sent, then the close frame. The entry keeps its place
// until the connection's socket is closed; later sends to it answer false.
void close(Lan& lan, std::uint32_t sock) {
    std::shared_ptr<Outbox> outbox;
    {
        std::lock_guard guard(lan.connections_lock);
        const auto it = lan.connections.find(sock);
        // An unknown or already forgotten sock is no error: lan_close answers null either way.
        if (it == lan.connections.end()) return;
        outbox = it->second;
    }
    outbox->push_close();
}

}  // namespace

void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_task<"lan_start", StartArgs>(
        [&env](StartArgs args, bridge::Call, bridge::Reply reply) {
            // Checked first, so that a refused id never reaches start.
            if (!is_link_id(args.id))
                return reply(core::fail("Not an id this computer advertises."));
            auto port = start(env, args.id);
            if (!port) return reply(std::unexpected(port.error()));
            reply(bridge::Answer(json::value(*port)));
        });
    table.on_ui<"lan_stop">([&env] {
        stop(env);
        return core::Result<json::value>(nullptr);
    });
    table.on_ui<"lan_send", SendArgs>([&env](SendArgs& args) {
        auto queued = send(env.state, args.sock, std::move(args.text));
        if (!queued) return core::Result<json::value>(std::unexpected(queued.error()));
        return core::Result<json::value>(*queued);
    });
    table.on_ui<"lan_close", CloseArgs>([&env](CloseArgs& args) {
        close(env.state, args.sock);
        return core::Result<json::value>(nullptr);
    });
}

}  // namespace vt::lan
