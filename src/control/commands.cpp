#include "control/detail/commands.h"
#include "control/control.h"

namespace vt::control {

void register_commands(bridge::CommandTable& table, Env& env) {
    detail::register_frame_commands(table, env);
    detail::register_input_commands(table, env);
    detail::register_system_commands(table, env);
}

}  // namespace vt::control
