#include "platform/x_session.h"

#include <mutex>

#include <X11/Xlib.h>

namespace vt::platform {

XSessionFacts x_session_facts() {
    // Xlib's own locks, taken before this process's first connection of ours: the screen and
    // input code open connections on other threads. libX11 1.8 already does this when it loads;
    // asking again is harmless.
    static std::once_flag threads;
    std::call_once(threads, [] { XInitThreads(); });

    XSessionFacts facts;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return facts;
    facts.display = true;
    int opcode = 0, event = 0, error = 0;
    facts.xtest = XQueryExtension(display, "XTEST", &opcode, &event, &error) == True;
    XCloseDisplay(display);
    return facts;
}

}  // namespace vt::platform
