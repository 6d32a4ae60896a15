#pragma once

#include "bridge/command_table.h"

namespace vt::shell {

inline constexpr std::string_view kNotInThisBuild = "Not available in this build yet.";

// The shell's own commands (desktop_info and the event built-ins). Call before the modules
// register theirs.
void register_commands(bridge::CommandTable& table);
// Every command of the contract that no module of this build answers.
void register_placeholders(bridge::CommandTable& table);
// The whole table as the program and the harness use it.
bridge::CommandTable build_command_table();

}  // namespace vt::shell
