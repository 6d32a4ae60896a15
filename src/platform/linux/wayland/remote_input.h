#pragma once
// Synthetic input on a Wayland desktop through its remote-desktop session (remote_desktop.h).

#include <span>

#include "core/result.h"
#include "platform/input.h"

namespace vt::platform::wayland {

// Sends every record, in order, through the shared session. Any thread; calls are serialised.
// Failures: the session's (kRemoteSessionClosed once the desktop ended it), or kInputRefused
// when the desktop offers no pointer or no keyboard.
core::Result<void> send_remote_input(std::span<const InputRecord> records);

// Whether the desktop's session takes pointer and keyboard input (made now if need be).
bool remote_input_available();

}  // namespace vt::platform::wayland
