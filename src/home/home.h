#pragma once
// Home devices on the home network, reached on the web app's behalf and fenced so that nothing
// else can be: one HTTP request per call (home_http), a UDP exchange (home_udp), and this
// computer's own address on the home network (home_local_address).

#include "bridge/command_table.h"
#include "core/runtime.h"

namespace vt::home {

// Users get the defaults.
struct Settings {};

// What the commands may reach. Outlives every command call.
struct Env {
    core::Runtime& runtime;
    Settings settings;
};

// home_http, home_udp and home_local_address.
void register_commands(bridge::CommandTable& table, Env& env);

}  // namespace vt::home
