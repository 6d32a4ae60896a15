#pragma once
// The kind of desktop session this program runs in. The parts that reach the desktop itself (the
// screen's pictures, synthetic input, system-wide shortcuts, where a window may be placed) take
// a different route on each kind, chosen here at run time.

#include <string_view>

namespace vt::platform {

enum class DesktopSession {
    NoDisplay,  // no display at all
    X11,        // an X server, and no Wayland compositor
    Wayland,    // a Wayland compositor (an X display beside it is Xwayland: it sees X clients only)
};

// Read once from the environment the session gave the program ($WAYLAND_DISPLAY, $DISPLAY) and
// kept. Any thread.
DesktopSession desktop_session();

// Whether $XDG_CURRENT_DESKTOP names `desktop` ("GNOME", "KDE", "sway"), compared without case
// against each of its colon-separated names. Any thread.
bool current_desktop_is(std::string_view desktop);

}  // namespace vt::platform
