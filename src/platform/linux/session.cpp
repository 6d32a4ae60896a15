/*
 * Tells the display session and desktop from environment variables; the session is read once and
 * kept, the desktop list on each call.
 */
#include "platform/session.h"

#include <strings.h>
#include <cstdlib>

namespace vt::platform {
namespace {

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

DesktopSession read_session() {
    // Tested first, since Wayland sessions often set DISPLAY too, for XWayland.
    if (set("WAYLAND_DISPLAY")) return DesktopSession::Wayland;
    if (set("DISPLAY")) return DesktopSession::X11;
    return DesktopSession::NoDisplay;
}

}  // namespace

DesktopSession desktop_session() {
    static const DesktopSession session = read_session();
    return session;
}

bool current_desktop_is(std::string_view desktop) {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    if (!value) return false;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        // For "ubuntu:GNOME" the first pass gives "ubuntu", the second "GNOME".
        const std::string_view name = rest.substr(0, colon);
        if (name.size() == desktop.size() &&
            strncasecmp(name.data(), desktop.data(), name.size()) == 0)
            return true;
        // Without this, npos + 1 wraps to 0, nothing is removed and the loop never ends.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace vt::platform
