#pragma once
// Named keys and text characters as X keysyms (the values of X11/keysymdef.h), which both the
// X server and the Wayland desktops' remote input take.

#include <cstdint>

namespace vt::platform {

// The keysym of a named key by its classic PC virtual-key number (platform/input.h), or 0 when
// it names no key we press.
std::uint32_t keysym_of_key(std::uint16_t code);

// The keysym that types one character: Return, Tab, BackSpace and Escape for their control
// characters, Latin-1's printable characters as themselves, every other character as its
// Unicode keysym (0x01000000 + the code point).
std::uint32_t keysym_of_char(char32_t code_point);

}  // namespace vt::platform
