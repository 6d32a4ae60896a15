/*
 * Reads and changes whether this program starts at sign-in, for the web app's commands and the
 * tray menu. Both go through is_enabled and set_enabled, which look up the program's autostart
 * entry afresh on each call, so no state is kept here. The commands pass a failure back to the
 * page, while the tray functions fold it into a plain boolean.
 */
#include "shell/autostart.h"

#include "platform/autostart.h"

namespace vt::shell {
namespace {

using core::Result;

Result<bool> is_enabled() {
    auto entry = platform::this_program_autostart();
    if (!entry) return std::unexpected(entry.error());
    return platform::autostart_is_enabled(*entry);
}

Result<void> set_enabled(bool on) {
    auto entry = platform::this_program_autostart();
    if (!entry) return std::unexpected(entry.error());
    return on ? platform::autostart_enable(*entry) : platform::autostart_disable(*entry);
}

Result<json::value> as_null(Result<void> done) {
    if (!done) return std::unexpected(done.error());
    return json::value(nullptr);
}

}  // namespace

void register_autostart_commands(bridge::CommandTable& table) {
    // A small file read or written in place: run where called.
    table.on_ui<"plugin:autostart|is_enabled", bridge::NoArgs>([](bridge::NoArgs&) {
        auto on = is_enabled();
        if (!on) return Result<json::value>(std::unexpected(on.error()));
        return Result<json::value>(json::value(*on));
    });
    table.on_ui<"plugin:autostart|enable", bridge::NoArgs>(
        [](bridge::NoArgs&) { return as_null(set_enabled(true)); });
    table.on_ui<"plugin:autostart|disable", bridge::NoArgs>(
        [](bridge::NoArgs&) { return as_null(set_enabled(false)); });
}

bool start_at_sign_in_mark() {
    return is_enabled().value_or(false);
}

bool toggle_start_at_sign_in() {
    // An unreadable setting counts as off, so wanted becomes true and the toggle tries to turn it
    // on.
    const bool wanted = !is_enabled().value_or(false);
    (void)set_enabled(wanted);
    return is_enabled().value_or(wanted);
}

}  // namespace vt::shell
