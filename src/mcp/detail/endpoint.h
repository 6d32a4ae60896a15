#pragma once
// The listener and its connections: mcp_start and mcp_stop.

#include <cstdint>

#include <boost/asio/ip/address.hpp>

#include "core/result.h"

#include "mcp/mcp.h"

namespace vt::mcp {

// IPv4 127.0.0.0/8 or IPv6 ::1; connections from anything else are closed without a word.
bool is_loopback_peer(const boost::asio::ip::address& address);

// mcp_start: binds 127.0.0.1 on the agent port (the test seam may choose another) and starts
// the accept loop on the worker pool. Answers the listening port. Any thread.
core::Result<std::uint16_t> start(Env& env);

// mcp_stop: ends the accept loop, clears the port and answers every waiting agent 503.
// Connections still reading their request go on. Any thread.
void stop(Mcp& mcp);

}  // namespace vt::mcp
