#pragma once
// What this program's X display offers remote control (whether the screen can be read at all and
// whether synthetic input (XTEST) is taken), and what happens when the X server goes away.

#include <functional>

namespace vt::platform {

struct XSessionFacts {
    bool display = false;  // an X display opens at $DISPLAY
    bool xtest = false;    // and it offers the XTEST extension
};

// Opens a connection of its own, asks, and closes it. Any thread.
XSessionFacts x_session_facts();

// Which connection to the X server broke.
enum class DisplayLoss {
    Ours,     // one of the program's own (input, the session facts): any thread
    Toolkit,  // the toolkit's, met on the UI thread deep inside the toolkit
};

// A connection to the X server broke (the server ended, or the connection was killed). Xlib's
// own answer is to end the process on the spot from whatever thread met the break, past every
// exit step; instead `handler` is called on that thread, once for the first break of each kind.
// For one of ours it must only ask the program to end (its exit steps then run as after Quit):
// the connection answers nothing from then on and is closed by its owner. For the toolkit's it
// runs the exit steps itself and ends the process: the toolkit cannot be returned to without its
// display. Set at start-up; a later call replaces it.
void on_display_lost(std::function<void(DisplayLoss)> handler);

// Whether a connection to the X server has broken. Any thread.
bool display_lost();

}  // namespace vt::platform
