#pragma once
// The built-in event commands every page has: listen, unlisten, emit and emit_to.

#include "bridge/command_table.h"
#include "bridge/events.h"

namespace vt::bridge {

// `events` must outlive the table.
void register_event_commands(CommandTable& table, EventHub& events);

}  // namespace vt::bridge
