#pragma once
// The shell's built-in commands that reach the desktop: notifications, the opener, and whether
// web pages run in the engine's sandbox.

#include <string_view>

#include "bridge/command_table.h"
#include "core/result.h"

namespace vt::shell {

// What the opener says of an address it will not open. Pages, and the scripts they admit, must
// not be able to start a program through a `file:` link or a custom scheme's handler.
inline constexpr std::string_view kOpensOnlyLinks =
    "Vellumtide opens only web, mail and phone links.";

// Opens a web (http, https), mail (mailto) or phone (tel) address in the user's default handler
// for its scheme; refuses every other address with kOpensOnlyLinks. Any thread.
core::Result<void> open_outside_link(std::string_view url);

// Binds "plugin:notification|*", "plugin:opener|open_url" and "plugin:desktop|web_sandbox".
void register_desktop_commands(bridge::CommandTable& table);

}  // namespace vt::shell
