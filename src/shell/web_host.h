#pragma once
// Connects every web view to the rest of the program: calls go to the dispatcher, the app's
// scheme serves the embedded files, the local-file scheme serves files within the scope, and a
// page that goes away takes its event listeners with it.

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "shell/local_files.h"

namespace vt::shell {

// UI thread, once, before the first window. The dispatcher and the hub outlive every window;
// the scope is shared with requests still being answered on other threads.
void install_web_host(bridge::Dispatcher& dispatcher, bridge::EventHub& events,
                      std::shared_ptr<const LocalScope> scope);

}  // namespace vt::shell
