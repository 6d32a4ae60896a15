#pragma once
// The control_ commands by the file that builds them.

#include "bridge/command_table.h"
#include "control/control.h"

namespace vt::control::detail {

// control_frame.
void register_frame_commands(bridge::CommandTable& table, Env& env);
// control_pointer and control_keys.
void register_input_commands(bridge::CommandTable& table, Env& env);
// control_info, control_power, control_notice and control_run.
void register_system_commands(bridge::CommandTable& table, Env& env);

}  // namespace vt::control::detail
