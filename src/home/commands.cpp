#include "home/home.h"

namespace vt::home {

void register_commands(bridge::CommandTable&, Env&) {}

}  // namespace vt::home
