#pragma once
// What this program's X display offers remote control: whether the screen can be read at all
// and whether synthetic input (XTEST) is taken.

namespace vt::platform {

struct XSessionFacts {
    bool display = false;  // an X display opens at $DISPLAY
    bool xtest = false;    // and it offers the XTEST extension
};

// Opens a connection of its own, asks, and closes it. Any thread.
XSessionFacts x_session_facts();

}  // namespace vt::platform
