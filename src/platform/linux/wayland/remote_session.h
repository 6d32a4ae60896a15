#pragma once
// A remote-desktop session granted by a Wayland desktop: the PipeWire streams that carry its
// monitors' pictures, and synthetic pointer and keyboard events sent through the same session.
// GNOME offers one without asking (Mutter's own remote-desktop and screen-cast services); other
// desktops through the RemoteDesktop and ScreenCast portals, which ask the user.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace vt::platform::wayland {

// One monitor's stream: where it sits on the desktop (logical pixels) and the PipeWire node that
// carries its pictures.
struct RemoteStream {
    std::uint32_t node_id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    // The desktop's own name for the stream, which pointer positions are relative to (Mutter's
    // stream object path; the portal's node id as text).
    std::string handle;
};

// Linux input event codes (linux/input-event-codes.h), as both services take them.
inline constexpr std::uint32_t kButtonLeft = 0x110;
inline constexpr std::uint32_t kButtonRight = 0x111;
inline constexpr std::uint32_t kButtonMiddle = 0x112;

enum class ScrollAxis : std::uint32_t { Vertical = 0, Horizontal = 1 };

// A started session. Its methods may be called from any thread; calls are serialised inside.
// Once the desktop closes the session (the user stopped sharing, the compositor went away),
// every call fails with kRemoteSessionClosed and closed() answers true.
class RemoteSession {
public:
    virtual ~RemoteSession() = default;

    // The streams of every monitor, in the order the desktop gave them.
    virtual const std::vector<RemoteStream>& streams() const = 0;
    // A file descriptor of a PipeWire connection that can read the streams' nodes: the
    // session's own remote (portals), or -1 for the user's PipeWire daemon (Mutter).
    virtual int pipewire_fd() const = 0;

    virtual bool can_point() const = 0;
    virtual bool can_type() const = 0;

    // x and y in logical pixels within `stream`.
    virtual core::Result<void> pointer_motion_absolute(const RemoteStream& stream, double x,
                                                       double y) = 0;
    virtual core::Result<void> pointer_button(std::uint32_t button, bool pressed) = 0;
    // Whole wheel notches; positive scrolls down or right.
    virtual core::Result<void> pointer_axis_discrete(ScrollAxis axis, std::int32_t steps) = 0;
    // An X keysym, pressed or released, whatever the keyboard layout.
    virtual core::Result<void> keyboard_keysym(std::uint32_t keysym, bool pressed) = 0;

    virtual bool closed() const = 0;
};

inline constexpr const char* kRemoteSessionClosed =
    "The desktop ended the remote-control session. Allow remote control again to go on.";

// Starts a session through the RemoteDesktop and ScreenCast portals (any desktop that has them;
// the user is asked). Blocks until the desktop has answered. Any thread.
core::Result<std::unique_ptr<RemoteSession>> make_portal_session();

// Whether the desktop's portal offers `interface` ("org.freedesktop.portal.ScreenCast",
// "org.freedesktop.portal.RemoteDesktop"), without asking the user anything. Any thread; waits
// for the portal to start, at most a few seconds.
bool portal_offers(const char* interface);

}  // namespace vt::platform::wayland
