#pragma once
// The program as the desktop knows it: its entry in the application menu, its icon, and the
// handler of `vellumtide:` links.

#include <string_view>

namespace vt::platform {

// The program's icon as SVG text, compiled into the program.
std::string_view program_icon_svg();

// Writes the desktop entry under the user's data folder when there is none, and brings an entry
// this program wrote, and no one changed, up to date only from the copy installed for this user.
// A copy from a system package writes neither entry nor icon: the package's serve.
// Makes the program the handler of its link scheme when the scheme has none (a handler the user
// chose stays, and one already set is not set again).
// Writes the icon when missing or different, and gives every window the program's icon. UI
// thread, after the toolkit started.
// What cannot be done is said once on standard error; start-up goes on.
void ensure_desktop_integration();

}  // namespace vt::platform
