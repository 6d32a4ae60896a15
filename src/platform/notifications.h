#pragma once
// Desktop notifications through the session's notification service, shown under the program's
// name and icon.

#include <functional>
#include <string>

#include "core/result.h"

namespace vt::platform {

// Called once with the outcome of one notification: nothing when the service took it, else the
// service's own message (or the bus's, when no notification service answers).
using NotificationDone = std::function<void(core::Result<void>)>;

// Asks the service to show one notification and returns at once, whatever the service does: the
// call waits for its answer on a thread of the notifications' own, so a service that hangs holds
// up nobody. `done`, when given, is called there once the service has answered or the bus's own
// time-out has passed. Any thread.
void show_notification(std::string title, std::string body, NotificationDone done = {});

}  // namespace vt::platform
