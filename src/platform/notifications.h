#pragma once
// Desktop notifications through the session's notification service, shown under the program's
// name and icon.

#include <string_view>

#include "core/result.h"

namespace vt::platform {

// Shows one notification. UI thread only (the service is reached with a short synchronous
// call). Fails with the service's own message when no notification service answers.
core::Result<void> show_notification(std::string_view title, std::string_view body);

}  // namespace vt::platform
