/*
 * Binds the home commands by passing one table and environment to both registrations.
 */
#include "home/detail/commands.h"

namespace vt::home {

void register_commands(bridge::CommandTable& table, Env& env) {
    register_http(table, env);
    register_udp(table, env);
}

}  // namespace vt::home
