#pragma once
// Remote control of this computer from the web app: screen pictures (control_frame), pointer
// and keys (control_pointer, control_keys), what this computer offers (control_info), lock and
// sleep (control_power), notices (control_notice) and commands in a granted folder
// (control_run).

#include <chrono>
#include <filesystem>

#include "bridge/command_table.h"
#include "core/runtime.h"

namespace vt::control {

// Users get the defaults; tests shorten the command limit.
struct Settings {
    // A command still running then is stopped, with everything it started.
    std::chrono::milliseconds run_limit{60000};
};

// What the commands may reach. Outlives every command call (the program stops the runtime
// before it destroys the environments).
struct Env {
    core::Runtime& runtime;
    // The roaming data folder, where the granted folders are kept.
    std::filesystem::path data_folder;
    Settings settings;
};

// The seven control_ commands.
void register_commands(bridge::CommandTable& table, Env& env);

}  // namespace vt::control
