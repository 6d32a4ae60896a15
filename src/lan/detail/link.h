#pragma once
// The listener: lan_start and the accept loop.

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "lan/lan.h"

namespace vt::lan {

// lan_start after its identifier check: stops the running link, binds a new listener on a port
// the system chooses, starts the accept loop and then advertises. Answers the port. Any thread.
core::Result<std::uint16_t> start(Env& env, std::string_view id);

}  // namespace vt::lan
