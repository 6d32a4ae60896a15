#pragma once
// Connects every web view to the rest of the program: calls go to the dispatcher, the app's
// scheme serves the embedded files, the local-file scheme serves files within the scope, a page
// that goes away takes its event listeners with it, and the device, navigation and new-window
// policies apply to every view.

#include <functional>
#include <memory>
#include <string>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "platform/dialogs.h"
#include "shell/local_files.h"
#include "shell/state.h"

namespace vt::shell {

struct WebHostEnv {
    bridge::Dispatcher& dispatcher;
    bridge::EventHub& events;
    // Shared with requests still being answered on other threads.
    std::shared_ptr<const LocalScope> scope;
    Access& access;
    // Opens a popup window of the app at an address of its own origin. UI thread.
    std::function<void(const std::string& address)> open_popup;
    // The save dialog for the app's own downloads; null refuses every download.
    platform::Dialogs* dialogs = nullptr;
    // The engine's stand-in microphone and camera (tests).
    bool mock_capture_devices = false;
};

// UI thread, once, before the first window. What the environment refers to outlives every
// window.
void install_web_host(WebHostEnv env);

}  // namespace vt::shell
