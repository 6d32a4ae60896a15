#pragma once
// Our side of Xlib's fatal-error handling, shared by every Xlib connection the program opens
// (the toolkit's, input's, the session facts').

#include <X11/Xlib.h>

#include "platform/x_session.h"

namespace vt::platform {

// Makes a break of `display` end nothing: the break is recorded and reported through
// on_display_lost (x_session.h), and the Xlib call that met it returns. Call right after the
// connection opens, before any other thread can use it.
void survive_connection_loss(Display* display, DisplayLoss kind = DisplayLoss::Ours);

// Whether `display` has broken. A broken connection answers nothing; its owner closes it.
bool connection_lost(Display* display);

// Closes a connection opened with survive_connection_loss, broken or not.
void close_connection(Display* display);

}  // namespace vt::platform
