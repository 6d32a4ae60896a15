#pragma once
// The commands the composition root answers itself: desktop_info, and the placeholders of
// every command no module of this build answers.

#include <cstdint>
#include <string_view>

#include "bridge/command_table.h"

namespace vt::app {

inline constexpr std::string_view kNotInThisBuild = "Not available in this build yet.";

// `engine_port` is the port the engine server listens on in this run.
void register_desktop_info(bridge::CommandTable& table, std::uint16_t engine_port);
// Every command of the contract that no module of this build answers. Call last.
void register_placeholders(bridge::CommandTable& table);

}  // namespace vt::app
