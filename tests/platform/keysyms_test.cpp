// Named keys and characters as keysyms, against X11's own keysym table.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/linux/keysyms.h"

namespace vt::platform {
namespace {

// Each row pairs a key code with the keysym expected for it. A letter key gives its lower-case
// keysym (0x41 gives XK_a), and a code without a mapping gives 0, as 0x5C does although its
// neighbour 0x5B is XK_Super_L.
TEST(Keysyms, NamedKeysAreTheirXKeysyms) {
    const std::pair<std::uint16_t, unsigned long> cases[] = {
        {0x41, XK_a},
        {0x5A, XK_z},
        {0x0D, XK_Return},
        {0x08, XK_BackSpace},
        {0x09, XK_Tab},
        {0x1B, XK_Escape},
        {0x20, XK_space},
        {0x10, XK_Shift_L},
        {0x11, XK_Control_L},
        {0x12, XK_Alt_L},
        {0x5B, XK_Super_L},
        {0x21, XK_Prior},
        {0x22, XK_Next},
        {0x23, XK_End},
        {0x24, XK_Home},
        {0x25, XK_Left},
        {0x26, XK_Up},
        {0x27, XK_Right},
        {0x28, XK_Down},
        {0x2C, XK_Print},
        {0x2E, XK_Delete},
        {0x70, XK_F1},
        {0x7B, XK_F12},
        {0x2D, 0},  // insert
        {0x7C, 0},
        {0x40, 0},
        {0x5C, 0},
        {0xFFFF, 0},
    };
    // A failure prints the code in decimal, so 0x2D shows up as 45.
    for (const auto& [code, sym] : cases) EXPECT_EQ(keysym_of_key(code), sym) << code;
}

TEST(Keysyms, CharactersAreLatin1OrUnicodeKeysyms) {
    // Printable Latin-1 characters are their own keysyms; beyond them the keysym is 0x1000000 plus
    // the code point, so 0x3A9 becomes 0x10003A9. Control characters without a named key, such as
    // 0x7F and 0x9F, take the offset too.
    const std::pair<char32_t, unsigned long> cases[] = {
        {U'a', XK_a},          {U'~', XK_asciitilde},   {U' ', XK_space},      {U'\n', XK_Return},
        {U'\r', XK_Return},    {U'\t', XK_Tab},         {U'\b', XK_BackSpace}, {0x1B, XK_Escape},
        {U'é', XK_eacute},     {0xA0, XK_nobreakspace}, {0xFF, XK_ydiaeresis}, {0x7F, 0x100007F},
        {0x9F, 0x100009F},     {U'Ω', 0x10003A9},       {U'東', 0x1006771},    {U'🙂', 0x101F642},
        {0x10FFFF, 0x110FFFF},
    };
    // The cast prints a number; C++20 streams of char refuse a char32_t.
    for (const auto& [cp, sym] : cases) EXPECT_EQ(keysym_of_char(cp), sym) << std::uint32_t(cp);
}

}  // namespace
}  // namespace vt::platform
