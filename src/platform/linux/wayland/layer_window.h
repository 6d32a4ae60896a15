#pragma once
// Small boxes above every window on Wayland desktops that let a client say where its surface
// goes (the layer-shell protocol: wlroots desktops such as sway, KDE). Elsewhere (GNOME) a
// toplevel window is placed by the compositor, whatever the program asks. UI thread only.

#include <gtk/gtk.h>

namespace vt::platform::wayland {

// Makes `window` (not yet realised) an overlay layer surface that takes the keyboard while it is
// shown and gives it up when the user clicks elsewhere. Answers false, changing nothing, where
// the display is not Wayland or the compositor offers no layer shell.
bool make_overlay(GtkWindow* window);

// Whether `window` was made an overlay.
bool is_overlay(GtkWindow* window);

// Puts an overlay's top-left corner at (x, y) in physical pixels of the desktop: on the monitor
// that holds the point, anchored to that monitor's top-left corner by margins. Applies the next
// time the window is shown.
void place_overlay(GtkWindow* window, int x, int y);

// Lets the compositor centre an overlay on its monitor.
void centre_overlay(GtkWindow* window);

}  // namespace vt::platform::wayland
