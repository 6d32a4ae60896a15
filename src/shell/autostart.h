#pragma once
// Start at sign-in as the web app and the tray menu see it.

#include "bridge/command_table.h"

namespace vt::shell {

// "plugin:autostart|is_enabled" (a boolean), "plugin:autostart|enable" and
// "plugin:autostart|disable" (null), for this user and this executable.
void register_autostart_commands(bridge::CommandTable& table);

// The tray's check mark when its menu is built: whether start at sign-in is on, false when that
// cannot be read.
bool start_at_sign_in_mark();
// The tray's "Start with the computer": turns start at sign-in off when it is on, on otherwise
// (also when it cannot be read), and answers the check mark to show: the setting read again, or
// the state asked for when that reading fails. Errors are not reported to the user.
bool toggle_start_at_sign_in();

}  // namespace vt::shell
