#pragma once
// GNOME's remote-desktop session without asking the user: Mutter's own RemoteDesktop and
// ScreenCast services on the session bus (the ones the desktop's own remote-desktop server uses),
// one screen-cast stream per monitor.

#include <memory>

#include "core/result.h"
#include "platform/linux/wayland/remote_session.h"

namespace vt::platform::wayland {

// Starts a session recording every monitor (the pointer left out of the pictures) and waits for
// its PipeWire streams. Blocks for at most a few seconds. Failures: kNoMutter when the services
// are not on the bus, or the service's own text of why it refused. Any thread.
core::Result<std::unique_ptr<RemoteSession>> make_mutter_session();

inline constexpr const char* kNoMutter =
    "GNOME’s remote-desktop service isn’t running, so Vellumtide can’t reach this desktop.";

}  // namespace vt::platform::wayland
