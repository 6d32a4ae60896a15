#include "platform/linux/keysyms.h"

#include <array>
#include <utility>

namespace vt::platform {
namespace {

constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kBackSpace = 0xff08;
constexpr std::uint32_t kEscape = 0xff1b;
constexpr std::uint32_t kLowerA = 0x0061;
constexpr std::uint32_t kF1 = 0xffbe;

// Virtual-key number, keysym.
constexpr std::array<std::pair<std::uint16_t, std::uint32_t>, 19> kNamed{{
    {0x0D, kReturn},     // enter
    {0x08, kBackSpace},  // backspace
    {0x09, kTab},        // tab
    {0x1B, kEscape},     // escape
    {0x20, 0x0020},      // space
    {0x10, 0xffe1},      // shift: Shift_L
    {0x11, 0xffe3},      // ctrl: Control_L
    {0x12, 0xffe9},      // alt: Alt_L
    {0x5B, 0xffeb},      // meta: Super_L
    {0x21, 0xff55},      // pageup: Prior
    {0x22, 0xff56},      // pagedown: Next
    {0x23, 0xff57},      // end
    {0x24, 0xff50},      // home
    {0x25, 0xff51},      // left
    {0x26, 0xff52},      // up
    {0x27, 0xff53},      // right
    {0x28, 0xff54},      // down
    {0x2C, 0xff61},      // printscreen: Print
    {0x2E, 0xffff},      // delete
}};

}  // namespace

std::uint32_t keysym_of_key(std::uint16_t code) {
    if (code >= 0x41 && code <= 0x5A) return kLowerA + (code - 0x41);
    if (code >= 0x70 && code <= 0x7B) return kF1 + (code - 0x70);
    for (const auto& [named, sym] : kNamed)
        if (named == code) return sym;
    return 0;
}

std::uint32_t keysym_of_char(char32_t cp) {
    switch (cp) {
        case U'\n':
        case U'\r':
            return kReturn;
        case U'\t':
            return kTab;
        case U'\b':
            return kBackSpace;
        case 0x1B:
            return kEscape;
        default:
            break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return std::uint32_t(cp);
    return 0x1000000 + std::uint32_t(cp);
}

}  // namespace vt::platform
