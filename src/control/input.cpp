#include "control/detail/commands.h"

namespace vt::control::detail {

void register_input_commands(bridge::CommandTable&, Env&) {}

}  // namespace vt::control::detail
