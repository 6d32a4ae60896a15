#pragma once
// Lock and sleep through the session's login manager (logind on the system bus).
//
// Each call opens a private connection to the system bus and closes it again, so a bus that
// restarts or goes away is met afresh by the next call and never ends the program. Calls are
// synchronous with a bounded time-out; any thread.

#include "core/result.h"

namespace vt::platform {

// Whether the login manager answers on the system bus.
bool power_available();

// Suspends the computer (not hibernate; the login manager asks nobody). Fails with the bus's
// description of why.
core::Result<void> suspend();

// Locks this program's login session: the session named by XDG_SESSION_ID, or else the one
// this process belongs to. Fails with the refusal's message followed by its D-Bus error name in
// parentheses.
core::Result<void> lock_session();

}  // namespace vt::platform
