#pragma once
// The tray icon's picture. A stand-in drawn in code until the program's own icon exists: this
// is the one function to change for it.

#include <cstdint>
#include <vector>

namespace vt::platform {

// A square picture `size` pixels wide, rows top to bottom, 4 bytes a pixel: red, green, blue and
// alpha, not premultiplied.
std::vector<std::uint8_t> tray_icon_rgba(int size);

}  // namespace vt::platform
