// control_pointer and control_keys: the request becomes a list of input records (pure, in
// detail/input_records), and the whole list goes to the desktop in one batch.

#include "platform/input.h"
#include "control/detail/commands.h"
#include "control/detail/input_records.h"

namespace vt::control::detail {
namespace {

struct PointerArgs {
    json::object event;
    static constexpr auto fields() {
        return std::tuple(bridge::field("event", &PointerArgs::event));
    }
};

struct KeysArgs {
    json::object keys;
    static constexpr auto fields() { return std::tuple(bridge::field("keys", &KeysArgs::keys)); }
};

core::Result<json::value> send(const core::Result<Records>& records) {
    if (!records) return std::unexpected(records.error());
    // An empty request touches nothing, not even the display.
    if (records->empty()) return nullptr;
    auto sent = platform::send_input(*records);
    if (!sent) return std::unexpected(sent.error());
    return nullptr;
}

}  // namespace

void register_input_commands(bridge::CommandTable& table, Env&) {
    // The X server may be slow to answer and typing waits for the focused program to read what
    // it was sent: both on the blocking pool, a page's calls still in order.
    table.on_blocking<"control_pointer", PointerArgs>(
        [](PointerArgs& args) -> core::Result<json::value> {
            auto event = read_pointer_event(args.event);
            if (!event)
                return core::fail("invalid args `event` for command `control_pointer`: " +
                                  event.error().text);
            return send(pointer_records(*event));
        });
    table.on_blocking<"control_keys", KeysArgs>([](KeysArgs& args) -> core::Result<json::value> {
        auto keys = read_keys(args.keys);
        if (!keys)
            return core::fail("invalid args `keys` for command `control_keys`: " +
                              keys.error().text);
        return send(key_records(*keys));
    });
}

}  // namespace vt::control::detail
