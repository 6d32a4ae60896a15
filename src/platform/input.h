#pragma once
// Synthetic pointer and keyboard input: a request is a list of records handed to the system in
// one go, so that its events reach the desktop together and in order.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace vt::platform {

enum class MouseButton : std::uint8_t { Left, Right, Middle };
enum class WheelAxis : std::uint8_t { Vertical, Horizontal };

// An absolute pointer position across the whole desktop (every monitor): 0 is the left or top
// edge, 65535 the right or bottom edge.
struct PointerMove {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const PointerMove&) const = default;
};

struct ButtonDown {
    MouseButton button = MouseButton::Left;
    bool operator==(const ButtonDown&) const = default;
};

struct ButtonUp {
    MouseButton button = MouseButton::Left;
    bool operator==(const ButtonUp&) const = default;
};

// A wheel turn in 120ths of a notch. Vertical: positive turns away from the user (scrolls up).
// Horizontal: positive scrolls right.
struct Wheel {
    WheelAxis axis = WheelAxis::Vertical;
    std::int32_t data = 0;
    bool operator==(const Wheel&) const = default;
};

// A named key by its classic PC virtual-key number: 0x41..0x5A the letters, 0x0D enter, 0x10
// shift, 0x11 ctrl, 0x12 alt, 0x5B meta, 0x70..0x7B f1..f12 and so on.
struct KeyDown {
    std::uint16_t code = 0;
    bool operator==(const KeyDown&) const = default;
};

struct KeyUp {
    std::uint16_t code = 0;
    bool operator==(const KeyUp&) const = default;
};

// One character of text (a Unicode scalar value), typed whatever the keyboard layout.
struct CharDown {
    char32_t code_point = 0;
    bool operator==(const CharDown&) const = default;
};

struct CharUp {
    char32_t code_point = 0;
    bool operator==(const CharUp&) const = default;
};

using InputRecord =
    std::variant<PointerMove, ButtonDown, ButtonUp, Wheel, KeyDown, KeyUp, CharDown, CharUp>;

// The text of every refusal: the desktop cannot be reached, or takes no input from other
// programs.
inline constexpr const char* kInputRefused =
    "This desktop didn’t take the input (it refuses input from other programs).";
// The same on a Wayland session, where no program may send input to others by itself: it goes
// through the desktop's remote-control service (GNOME's own, the RemoteDesktop portal, or the
// wlroots virtual keyboard and pointer), which is missing or said no.
inline constexpr const char* kInputRefusedWayland =
    "This desktop didn’t take the input (on Wayland, input from other programs goes through the "
    "desktop’s remote-control service, which isn’t there or said no).";

// The starts of the texts of a request that stopped before its end; each is followed by how much
// of the request's text was typed: "... 1,216 of 1,500 characters were typed."
inline constexpr std::string_view kNotRead = "The window in front stopped reading its keyboard:";
inline constexpr std::string_view kDisplayLost = "The connection to the display was lost:";

// Sends every record, in order, as one batch. Any thread; calls are serialised. A wheel turn of
// less than a notch is kept and added to the next turn of the same axis.
core::Result<void> send_input(std::span<const InputRecord> records);

// Whether send_input can reach a desktop that takes synthetic input. Any thread.
bool input_available();

}  // namespace vt::platform
