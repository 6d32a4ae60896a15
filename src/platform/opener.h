#pragma once
// Hands an address to the user's default handler for its scheme (the browser, the mail program).

#include <string_view>

#include "core/result.h"

namespace vt::platform {

// Opens `uri` as it is, whatever its scheme: callers decide which addresses may leave the
// program. Any thread. Fails with the system's message when no handler takes it.
core::Result<void> open_with_default_handler(std::string_view uri);

}  // namespace vt::platform
