/*
 * Binds the page-facing event commands to the hub. Each argument struct lists its JSON keys in
 * fields(), and on_ui checks that list against the contract at compile time and decodes the struct
 * before the handler runs. The handlers hold the hub by reference and answer before they return.
 */
#include "bridge/event_commands.h"

namespace vt::bridge {
namespace {

struct ListenArgs {
    std::string event;
    Channel handler;
    static constexpr auto fields() {
        return std::tuple(field("event", &ListenArgs::event),
                          field("handler", &ListenArgs::handler));
    }
};

struct UnlistenArgs {
    std::string event;
    std::uint32_t event_id = 0;
    // The key is "eventId" while the member is event_id; the string has to match the contract.
    static constexpr auto fields() {
        return std::tuple(field("event", &UnlistenArgs::event),
                          field("eventId", &UnlistenArgs::event_id));
    }
};

struct EmitArgs {
    std::string event;
    // Stays empty when the page sends no payload; the handler then emits null.
    std::optional<json::value> payload;
    static constexpr auto fields() {
        return std::tuple(field("event", &EmitArgs::event), field("payload", &EmitArgs::payload));
    }
};

struct EmitToArgs {
    std::string target;
    std::string event;
    std::optional<json::value> payload;
    static constexpr auto fields() {
        return std::tuple(field("target", &EmitToArgs::target), field("event", &EmitToArgs::event),
                          field("payload", &EmitToArgs::payload));
    }
};

}  // namespace

void register_event_commands(CommandTable& table, EventHub& events) {
    table.on_ui<"plugin:event|listen", ListenArgs>([&events](ListenArgs& args, Call& call) {
        // The id goes back to the page, which passes it as "eventId" to unlisten.
        const auto id = events.listen(call.page, std::move(args.event), args.handler);
        return core::Result<json::value>(json::value(id));
    });
    table.on_ui<"plugin:event|unlisten", UnlistenArgs>([&events](UnlistenArgs& args, Call& call) {
        // The page comes from the call itself, so the arguments carry only the event and id.
        events.unlisten(call.page.get(), args.event, args.event_id);
        return core::Result<json::value>(nullptr);
    });
    table.on_ui<"plugin:event|emit", EmitArgs>([&events](EmitArgs& args) {
        events.emit(args.event, args.payload.value_or(nullptr));
        return core::Result<json::value>(nullptr);
    });
    table.on_ui<"plugin:event|emit_to", EmitToArgs>([&events](EmitToArgs& args) {
        events.emit_to(args.target, args.event, args.payload.value_or(nullptr));
        return core::Result<json::value>(nullptr);
    });
}

}  // namespace vt::bridge
