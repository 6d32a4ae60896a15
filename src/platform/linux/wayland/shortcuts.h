#pragma once
// The routes of system-wide shortcuts on a Wayland session, where no program may grab keys: the
// desktop portal's GlobalShortcuts, GNOME's own custom keybindings, or none. UI thread only.

#include <memory>
#include <string>

#include "platform/global_shortcut.h"

namespace vt::platform::wayland {

// The command line that opens this program's box (its launch path and kQuickAddArg), quoted for
// the shell-like parser desktops run keybindings with. Empty when the program's own file cannot
// be told.
std::string quick_add_command();

// The GlobalShortcuts portal's version, 0 where no portal offers it. Asks the session bus once,
// within a short limit.
unsigned portal_shortcuts_version();
std::unique_ptr<GlobalShortcuts> make_portal_shortcuts();

// Whether GNOME's settings daemon's custom keybindings can be written here (its schemas are
// installed).
bool gnome_keybindings_available();
std::unique_ptr<GlobalShortcuts> make_gnome_keybinding();

// Picks the route at the first add: the portal, else GNOME's keybindings on GNOME, else none.
std::unique_ptr<GlobalShortcuts> make_wayland_shortcuts();

}  // namespace vt::platform::wayland
