#pragma once
// The agent endpoint: outside AI agents on this computer post JSON-RPC messages to
// 127.0.0.1:47322/mcp; each one reaches the web app as the event "mcp-request" and the web app's
// answer (mcp_respond) goes back to the waiting agent.

#include <chrono>
#include <cstdint>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "core/runtime.h"
#include "mcp/state.h"

namespace vt::mcp {

// Users get the defaults; tests shorten the waits and take a free port.
struct Settings {
    std::uint16_t port = kAgentPort;  // 0: a free port chosen by the system
    // How long a request waits for the web app's answer, and how long an agent has to send its
    // whole request.
    std::chrono::milliseconds answer_wait{120000};
    std::chrono::milliseconds read_deadline{30000};
};

// What the endpoint may reach. Outlives every command call and connection task (the program
// stops the runtime before it destroys the environments).
struct Env {
    Mcp& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    Settings settings;
};

// mcp_start, mcp_stop and mcp_respond.
void register_commands(bridge::CommandTable& table, Env& env);

}  // namespace vt::mcp
