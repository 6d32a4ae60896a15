#pragma once
// Each command file's registration, called by register_commands.

#include "home/home.h"

namespace vt::home {

void register_http(bridge::CommandTable& table, Env& env);
void register_udp(bridge::CommandTable& table, Env& env);

}  // namespace vt::home
