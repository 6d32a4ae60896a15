// The portal route's session until it is built: every other Wayland desktop answers that remote
// control is not available there.

#include "platform/linux/wayland/remote_session.h"

namespace vt::platform::wayland {

core::Result<std::unique_ptr<RemoteSession>> make_portal_session() {
    return core::fail(
        "Vellumtide can’t share this desktop’s screen yet (only GNOME’s on Wayland).");
}

}  // namespace vt::platform::wayland
