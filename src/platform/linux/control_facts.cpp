#include "platform/control_facts.h"

#include "platform/linux/wayland/remote_desktop.h"
#include "platform/session.h"
#include "platform/x_session.h"

namespace vt::platform {

ControlFacts control_facts() {
    if (desktop_session() == DesktopSession::Wayland) {
        auto session = wayland::remote_session();
        if (!session) return {};
        return {!(*session)->streams().empty(), (*session)->can_point() && (*session)->can_type()};
    }
    const XSessionFacts x = x_session_facts();
    return {x.display, x.display && x.xtest};
}

}  // namespace vt::platform
