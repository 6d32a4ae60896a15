#include "control/detail/input_records.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "bridge/call.h"
#include "bridge/record.h"

namespace vt::control::detail {
namespace {

using platform::ButtonDown;
using platform::ButtonUp;
using platform::CharDown;
using platform::CharUp;
using platform::KeyDown;
using platform::KeyUp;
using platform::MouseButton;
using platform::PointerMove;
using platform::Wheel;
using platform::WheelAxis;

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 19> kNamedKeys{{
    {"enter", 0x0D}, {"backspace", 0x08},   {"tab", 0x09},      {"shift", 0x10},
    {"ctrl", 0x11},  {"alt", 0x12},         {"meta", 0x5B},     {"escape", 0x1B},
    {"space", 0x20}, {"pageup", 0x21},      {"pagedown", 0x22}, {"end", 0x23},
    {"home", 0x24},  {"left", 0x25},        {"up", 0x26},       {"right", 0x27},
    {"down", 0x28},  {"printscreen", 0x2C}, {"delete", 0x2E},
}};

// "f" then an unsigned decimal number (an optional "+", leading zeros allowed) from 1 to 12.
std::optional<std::uint16_t> function_key(std::string_view name) {
    if (name.size() < 2 || name[0] != 'f') return std::nullopt;
    std::string_view digits = name.substr(1);
    if (digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + unsigned(c - '0');
        if (number > 12) return std::nullopt;
    }
    if (number < 1) return std::nullopt;
    return std::uint16_t(111 + number);
}

// The code points of UTF-8 text; a malformed sequence counts as one U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        char32_t cp = length == 1   ? lead
                      : length == 2 ? lead & 0x1Fu
                      : length == 3 ? lead & 0x0Fu
                                    : lead & 0x07u;
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (good && length > 1 && (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            good = false;
        out.push_back(good ? cp : U'\uFFFD');
        i += good ? length : 1;
    }
    return out;
}

MouseButton button_of(const std::optional<std::string>& name) {
    if (name == "right") return MouseButton::Right;
    if (name == "middle") return MouseButton::Middle;
    return MouseButton::Left;
}

}  // namespace

core::Result<PointerEvent> read_pointer_event(const json::object& object) {
    return bridge::decode_record<PointerEvent>(object);
}

core::Result<Keys> read_keys(const json::object& object) {
    struct Head {
        std::optional<std::string> text;
        std::optional<std::string> key;
        static constexpr auto fields() {
            return std::tuple(bridge::field("text", &Head::text), bridge::field("key", &Head::key));
        }
    };
    auto head = bridge::decode_record<Head>(object);
    if (!head) return std::unexpected(head.error());
    Keys keys{std::move(head->text), std::move(head->key), {}};
    const json::value* mods = object.if_contains("mods");
    if (!mods || mods->is_null()) return keys;
    const auto* list = mods->if_array();
    if (!list)
        return core::fail("invalid type: " + bridge::describe_value(*mods) +
                          ", expected a sequence");
    for (const auto& item : *list) {
        if (auto fault = bridge::check_value(bridge::ArgType::String, item))
            return core::fail(std::move(*fault));
        keys.mods.emplace_back(item.get_string());
    }
    return keys;
}

std::uint16_t position(double fraction) {
    if (std::isnan(fraction)) return 0;
    const double clamped = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    return static_cast<std::uint16_t>(std::round(clamped * 65535.0));
}

std::int32_t wheel_data(double notches) {
    const double data = std::round(notches * 120.0);
    if (std::isnan(data)) return 0;
    if (data <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (data >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(data);
}

std::optional<std::uint16_t> key_code(std::string_view name) {
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
        return std::uint16_t(0x41 + (name[0] - 'a'));
    for (const auto& [known, code] : kNamedKeys)
        if (known == name) return code;
    return function_key(name);
}

core::Result<Records> pointer_records(const PointerEvent& event) {
    const MouseButton button = button_of(event.button);
    Records records{PointerMove{position(event.x), position(event.y)}};
    const auto add_click = [&] {
        records.emplace_back(ButtonDown{button});
        records.emplace_back(ButtonUp{button});
    };
    if (event.action == "move") {
    } else if (event.action == "down") {
        records.emplace_back(ButtonDown{button});
    } else if (event.action == "up") {
        records.emplace_back(ButtonUp{button});
    } else if (event.action == "click") {
        add_click();
    } else if (event.action == "double") {
        add_click();
        add_click();
    } else if (event.action == "scroll") {
        if (event.dy && *event.dy != 0)
            records.emplace_back(Wheel{WheelAxis::Vertical, wheel_data(-*event.dy)});
        if (event.dx && *event.dx != 0)
            records.emplace_back(Wheel{WheelAxis::Horizontal, wheel_data(*event.dx)});
    } else {
        return core::fail("That isn’t something the pointer does.");
    }
    return records;
}

core::Result<Records> key_records(const Keys& keys) {
    std::optional<std::uint16_t> code;
    if (keys.key) {
        code = key_code(*keys.key);
        if (!code) return core::fail("That key isn’t one Vellumtide presses.");
    }
    const std::vector<char32_t> text =
        keys.text ? code_points(*keys.text) : std::vector<char32_t>{};
    if (text.size() > kMaxTextCharacters) return core::fail(std::string(kTextTooLong));
    Records records;
    if (!text.empty()) {
        for (const char32_t cp : text) {
            records.emplace_back(CharDown{cp});
            records.emplace_back(CharUp{cp});
        }
    }
    if (!code) return records;
    std::vector<std::uint16_t> mods;
    for (const auto& name : keys.mods)
        if (auto mod = key_code(name)) mods.push_back(*mod);
    for (const auto mod : mods) records.emplace_back(KeyDown{mod});
    records.emplace_back(KeyDown{*code});
    records.emplace_back(KeyUp{*code});
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) records.emplace_back(KeyUp{*it});
    return records;
}

}  // namespace vt::control::detail
