#pragma once
// The tray icon's picture: the program's own icon (the SVG built into the program), drawn at the
// size a tray asks for by gdk-pixbuf's SVG loader. Where that loader is not installed (Debian's
// librsvg2-common provides it) or cannot draw the SVG, a plain stand-in drawn in code takes its
// place: a teal disc with a white "V", so the tray still shows something of ours.

#include <cstdint>
#include <vector>

namespace vt::platform {

// A square picture `size` pixels wide, rows top to bottom, 4 bytes a pixel: red, green, blue and
// alpha, not premultiplied. UI thread (gdk-pixbuf's loaders are not for concurrent first use).
std::vector<std::uint8_t> tray_icon_rgba(int size);

}  // namespace vt::platform
