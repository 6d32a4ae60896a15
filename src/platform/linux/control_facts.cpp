#include "platform/control_facts.h"

#include "platform/input.h"
#include "platform/linux/wayland/remote_session.h"

#include "platform/linux/wayland/remote_desktop.h"
#include "platform/session.h"
#include "platform/x_session.h"

namespace vt::platform {

ControlFacts control_facts() {
    if (desktop_session() == DesktopSession::Wayland) {
        // Elsewhere than GNOME a session means asking the user: say what the desktop offers.
        if (!current_desktop_is("GNOME"))
            return {wayland::portal_offers("org.freedesktop.portal.ScreenCast"), input_available()};
        auto session = wayland::remote_session();
        if (!session) return {};
        return {!(*session)->streams().empty(), (*session)->can_point() && (*session)->can_type()};
    }
    const XSessionFacts x = x_session_facts();
    return {x.display, x.display && x.xtest};
}

}  // namespace vt::platform
