#pragma once
// control_pointer and control_keys as pure functions: a request in, the list of input records
// the system is given out. No operating-system call here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bridge/arguments.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/input.h"

namespace vt::control::detail {

// The argument of control_pointer.
struct PointerEvent {
    std::string action;
    double x = 0;
    double y = 0;
    std::optional<std::string> button;
    std::optional<double> dx;
    std::optional<double> dy;
    static constexpr auto fields() {
        return std::tuple(
            bridge::field("action", &PointerEvent::action), bridge::field("x", &PointerEvent::x),
            bridge::field("y", &PointerEvent::y), bridge::field("button", &PointerEvent::button),
            bridge::field("dx", &PointerEvent::dx), bridge::field("dy", &PointerEvent::dy));
    }
};

// The argument of control_keys; every key may be absent.
struct Keys {
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::vector<std::string> mods;
};

using Records = std::vector<platform::InputRecord>;

// The most characters (code points) one control_keys types. Each is a keyboard remapping that
// every X client hears of, and the focused program must read them all before the request ends:
// a few pages of text, the most a phone's user pastes at once.
inline constexpr std::size_t kMaxTextCharacters = 10000;
inline constexpr std::string_view kTextTooLong =
    "That text is too long: Vellumtide types at most 10,000 characters at a time.";

// The record readers' descriptions of a malformed record ("missing field `x`", "invalid type:
// string \"a\", expected f64"); the command puts them after its "invalid args" prefix.
core::Result<PointerEvent> read_pointer_event(const json::object& object);
core::Result<Keys> read_keys(const json::object& object);

// A fraction of the desktop as an absolute position: clamped to 0..1, times 65535, rounded
// with halves away from zero; not a number gives 0.
std::uint16_t position(double fraction);
// Wheel notches as 120ths: rounded, clamped to the 32-bit range; not a number gives 0.
std::int32_t wheel_data(double notches);
// The virtual-key number of a key name, or nothing when it is not a key we press.
std::optional<std::uint16_t> key_code(std::string_view name);

// The records of one request, or the request's failure text (nothing is sent then): a text of
// more than kMaxTextCharacters is refused whole.
core::Result<Records> pointer_records(const PointerEvent& event);
core::Result<Records> key_records(const Keys& keys);

}  // namespace vt::control::detail
