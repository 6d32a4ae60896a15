#pragma once
// The tray icon's picture: the program's own icon (the SVG built into the program), drawn at the
// size a tray asks for by gdk-pixbuf's SVG loader. Where that loader is not installed (Debian's
// librsvg2-common provides it) or cannot draw the SVG, a plain stand-in drawn in code takes its
// place: a teal disc with a white "V", so the tray still shows something of ours.
//
// What the loader draws is kept in the user's cache folder (XDG_CACHE_HOME/<identifier>/icons),
// one file per size named after the SVG's content, and read from there at later starts: the
// loader (librsvg, some 6 MB of a library no other part of the program maps) is then never
// loaded at all.

#include <cstdint>
#include <optional>
#include <vector>

namespace vt::platform {

// The program's SVG at `size` pixels (as tray_icon_rgba), from the cache or drawn and then kept
// there; nothing where no loader can draw it. UI thread.
std::optional<std::vector<std::uint8_t>> program_icon_rgba(int size);

// A square picture `size` pixels wide, rows top to bottom, 4 bytes a pixel: red, green, blue and
// alpha, not premultiplied. UI thread (gdk-pixbuf's loaders are not for concurrent first use).
std::vector<std::uint8_t> tray_icon_rgba(int size);

}  // namespace vt::platform
