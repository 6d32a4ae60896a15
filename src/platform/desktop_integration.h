#pragma once
// The program as the desktop knows it: its entry in the application menu, its icon, and the
// handler of `vellumtide:` links.

#include <string_view>

namespace vt::platform {

// The program's icon as SVG text, compiled into the program.
std::string_view program_icon_svg();

// Writes the desktop entry and the icon under the user's data folder when missing or different,
// makes the program the handler of its link scheme when no handler is set (a handler the user
// chose stays), and gives every window the program's icon. UI thread, after the toolkit started.
// What cannot be done is said once on standard error; start-up goes on.
void ensure_desktop_integration();

}  // namespace vt::platform
