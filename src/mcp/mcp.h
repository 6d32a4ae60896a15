#pragma once
// The agent endpoint: outside AI agents on this computer post JSON-RPC messages to
// 127.0.0.1:47322/mcp; each one reaches the web app as the event "mcp-request" and the web app's
// answer (mcp_respond) goes back to the waiting agent.

#include "bridge/command_table.h"

namespace vt::mcp {

// mcp_start, mcp_stop and mcp_respond.
void register_commands(bridge::CommandTable& table);

}  // namespace vt::mcp
