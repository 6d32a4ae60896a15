#pragma once
// The program's one remote-desktop session on a Wayland desktop, shared by the screen's
// pictures, synthetic input and control_info: made on first use (GNOME: Mutter's own session;
// elsewhere: the portals), kept, and made again once after the desktop closed it.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"
#include "platform/linux/wayland/remote_session.h"

namespace vt::platform::wayland {

// The session, made now if there is none or the desktop closed the last one. A failed attempt
// is remembered for a few seconds: calls meanwhile answer the same failure without asking the
// desktop again (a portal asks the user each time). Any thread; one attempt at a time.
core::Result<std::shared_ptr<RemoteSession>> remote_session();

// One picture of the whole desktop: every stream's newest picture at its place, in the layout
// of platform::ScreenPixels (32-bit blue-green-red, `stride` = width × 4).
struct DesktopPicture {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t id = 0;  // never 0
};

// Waits for each stream's first picture the first time. Failures: "The screen couldn’t be
// read.", or the session's own failure texts. Any thread.
core::Result<DesktopPicture> capture_desktop();

// True only when no stream has brought a picture since picture `id` was taken, from the same
// session. Any thread.
bool desktop_unchanged_since(std::uint64_t id);

}  // namespace vt::platform::wayland
