// control_pointer and control_keys from request to input records: positions, buttons, wheel
// amounts, the key names, text by code point, and the texts of every refusal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "control/detail/input_records.h"

namespace vt::control::detail {
namespace {

std::string button_name(platform::MouseButton b) {
    switch (b) {
        case platform::MouseButton::Left:
            return "left";
        case platform::MouseButton::Right:
            return "right";
        case platform::MouseButton::Middle:
            return "middle";
    }
    return "?";
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// A record as a line of text, so that a table reads as the events it means.
std::string line(const platform::InputRecord& record) {
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, platform::PointerMove>)
                return "move " + std::to_string(r.x) + " " + std::to_string(r.y);
            else if constexpr (std::is_same_v<R, platform::ButtonDown>)
                return "down " + button_name(r.button);
            else if constexpr (std::is_same_v<R, platform::ButtonUp>)
                return "up " + button_name(r.button);
            else if constexpr (std::is_same_v<R, platform::Wheel>)
                return std::string("wheel ") +
                       (r.axis == platform::WheelAxis::Vertical ? "v " : "h ") +
                       std::to_string(r.data);
            else if constexpr (std::is_same_v<R, platform::KeyDown>)
                return "key down 0x" + hex(r.code, 2);
            else if constexpr (std::is_same_v<R, platform::KeyUp>)
                return "key up 0x" + hex(r.code, 2);
            else if constexpr (std::is_same_v<R, platform::CharDown>)
                return "char down U+" + hex(r.code_point, 4);
            else
                return "char up U+" + hex(r.code_point, 4);
        },
        record);
}

// The records as lines, or "error: <text>" for a refusal or a malformed record.
template <class Read, class Make>
std::vector<std::string> outcome(const char* request, Read read, Make make) {
    auto parsed = read(json::parse(request).as_object());
    if (!parsed) return {"error: " + parsed.error().text};
    auto records = make(*parsed);
    if (!records) return {"error: " + records.error().text};
    std::vector<std::string> lines;
    for (const auto& r : *records) lines.push_back(line(r));
    return lines;
}

struct Case {
    const char* request;
    std::vector<std::string> expected;
};

TEST(PointerRecords, EveryActionButtonAndWheelAmount) {
    const std::string kNotPointer = "error: That isn’t something the pointer does.";
    const std::vector<Case> cases = {
        {R"({"action":"move","x":1.5,"y":-0.2})", {"move 65535 0"}},
        {R"({"action":"move","x":0.5,"y":0.5})", {"move 32768 32768"}},
        {R"({"action":"move","x":0,"y":1})", {"move 0 65535"}},
        {R"({"action":"move","x":-1e308,"y":1e308})", {"move 0 65535"}},
        {R"({"action":"click","x":0.25,"y":0.75,"button":"Right"})",
         {"move 16384 49151", "down left", "up left"}},
        {R"({"action":"click","x":0,"y":0,"button":"right"})",
         {"move 0 0", "down right", "up right"}},
        {R"({"action":"double","x":0,"y":0,"button":"middle"})",
         {"move 0 0", "down middle", "up middle", "down middle", "up middle"}},
        {R"({"action":"down","x":0,"y":0,"button":"left"})", {"move 0 0", "down left"}},
        {R"({"action":"up","x":0,"y":0,"button":null})", {"move 0 0", "up left"}},
        {R"({"action":"scroll","x":0,"y":0,"dy":1})", {"move 0 0", "wheel v -120"}},
        {R"({"action":"scroll","x":0,"y":0,"dy":-0.5})", {"move 0 0", "wheel v 60"}},
        {R"({"action":"scroll","x":0,"y":0,"dy":2,"dx":-0.25})",
         {"move 0 0", "wheel v -240", "wheel h -30"}},
        {R"({"action":"scroll","x":0,"y":0,"dy":0,"dx":1})", {"move 0 0", "wheel h 120"}},
        // Less than half a 120th still makes a record, of nothing.
        {R"({"action":"scroll","x":0,"y":0,"dy":0.004})", {"move 0 0", "wheel v 0"}},
        {R"({"action":"scroll","x":0,"y":0,"dy":1e12,"dx":1e12})",
         {"move 0 0", "wheel v -2147483648", "wheel h 2147483647"}},
        {R"({"action":"scroll","x":0,"y":0})", {"move 0 0"}},
        {R"({"action":"click","x":0,"y":0,"dy":3})", {"move 0 0", "down left", "up left"}},
        {R"({"action":"Move","x":0,"y":0})", {kNotPointer}},
        {R"({"action":"","x":0,"y":0})", {kNotPointer}},
        {R"({"action":"move ","x":0,"y":0})", {kNotPointer}},
        {R"({"x":0,"y":0})", {"error: missing field `action`"}},
        {R"({"action":"move","y":0})", {"error: missing field `x`"}},
        {R"({"action":"move","x":0})", {"error: missing field `y`"}},
        {R"({"action":"move","x":"0.5","y":0})",
         {R"(error: invalid type: string "0.5", expected f64)"}},
        {R"({"action":"move","x":0,"y":null})", {"error: invalid type: null, expected f64"}},
        {R"({"action":2,"x":0,"y":0})", {"error: invalid type: integer `2`, expected a string"}},
        {R"({"action":"click","x":0,"y":0,"button":3})",
         {"error: invalid type: integer `3`, expected a string"}},
        {R"({"action":"scroll","x":0,"y":0,"dy":"1"})",
         {R"(error: invalid type: string "1", expected f64)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(outcome(c.request, read_pointer_event, pointer_records), c.expected);
    }
}

TEST(PointerRecords, PositionsRoundHalvesAwayFromZeroAndNotANumberIsZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<double, std::uint16_t>> cases = {
        {0.0, 0},     {1.0, 65535},
        {0.5, 32768}, {0.49 / 65535, 0},
        {-0.0, 0},    {2.0, 65535},
        {-3.0, 0},    {nan, 0},
        {-nan, 0},    {std::numeric_limits<double>::infinity(), 65535},
    };
    for (const auto& [fraction, expected] : cases) {
        SCOPED_TRACE(fraction);
        EXPECT_EQ(position(fraction), expected);
    }
    EXPECT_EQ(wheel_data(nan), 0);
    EXPECT_EQ(wheel_data(-0.5 / 120), -1);
    EXPECT_EQ(wheel_data(0.5 / 120), 1);
}

TEST(KeyNames, TheTableAndNothingElse) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"a", 0x41},
        {"z", 0x5A},
        {"m", 0x4D},
        {"enter", 0x0D},
        {"backspace", 0x08},
        {"tab", 0x09},
        {"shift", 0x10},
        {"ctrl", 0x11},
        {"alt", 0x12},
        {"meta", 0x5B},
        {"escape", 0x1B},
        {"space", 0x20},
        {"pageup", 0x21},
        {"pagedown", 0x22},
        {"end", 0x23},
        {"home", 0x24},
        {"left", 0x25},
        {"up", 0x26},
        {"right", 0x27},
        {"down", 0x28},
        {"printscreen", 0x2C},
        {"delete", 0x2E},
        {"f", 0x46},
        {"f1", 0x70},
        {"f12", 0x7B},
        {"f5", 0x74},
        {"f+5", 0x74},
        {"f05", 0x74},
        {"f+0012", 0x7B},
        {"f0000000000000000000000001", 0x70},
        // Not keys we press.
        {"A", -1},
        {"F5", -1},
        {"f13", -1},
        {"f0", -1},
        {"f+", -1},
        {"f++1", -1},
        {"f-1", -1},
        {"f 1", -1},
        {"f1 ", -1},
        {" f1", -1},
        {"f1.0", -1},
        {"f99999999999999999999", -1},
        {"f٣", -1},
        {"insert", -1},
        {"capslock", -1},
        {"1", -1},
        {"", -1},
        {"Enter", -1},
        {"ctrl ", -1},
        {"é", -1},
        {"aa", -1},
        {"super", -1},
        {"win", -1},
        {"control", -1},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        const auto got = key_code(name);
        EXPECT_EQ(got ? int(*got) : -1, code);
    }
}

TEST(KeyRecords, TextFirstThenTheChordAndEveryRefusalSendsNothing) {
    const std::string kNotKey = "error: That key isn’t one Vellumtide presses.";
    const std::vector<Case> cases = {
        {R"({"key":"c","mods":["ctrl"]})",
         {"key down 0x11", "key down 0x43", "key up 0x43", "key up 0x11"}},
        {R"({"key":"v","mods":["ctrl","super"]})",
         {"key down 0x11", "key down 0x56", "key up 0x56", "key up 0x11"}},
        {R"({"key":"enter","mods":["shift","alt","meta"]})",
         {"key down 0x10", "key down 0x12", "key down 0x5B", "key down 0x0D", "key up 0x0D",
          "key up 0x5B", "key up 0x12", "key up 0x10"}},
        {R"({"key":"f5"})", {"key down 0x74", "key up 0x74"}},
        {R"({"key":"F5"})", {kNotKey}},
        {R"({"key":"f13"})", {kNotKey}},
        {R"({"text":"ab","key":"F5","mods":["ctrl"]})", {kNotKey}},
        {R"({"text":"é😀"})",
         {"char down U+00E9", "char up U+00E9", "char down U+1F600", "char up U+1F600"}},
        {R"({"text":"a\n","key":"tab","mods":["ctrl"]})",
         {"char down U+0061", "char up U+0061", "char down U+000A", "char up U+000A",
          "key down 0x11", "key down 0x09", "key up 0x09", "key up 0x11"}},
        {R"({})", {}},
        {R"({"mods":["ctrl","alt"]})", {}},
        {R"({"text":"","key":null,"mods":null})", {}},
        {R"({"mods":"ctrl"})", {R"(error: invalid type: string "ctrl", expected a sequence)"}},
        {R"({"key":"a","mods":["ctrl",1]})",
         {"error: invalid type: integer `1`, expected a string"}},
        {R"({"text":5})", {"error: invalid type: integer `5`, expected a string"}},
        {R"({"key":["a"]})", {"error: invalid type: sequence, expected a string"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(outcome(c.request, read_keys, key_records), c.expected);
    }
}

// The limit counts characters, whatever their size in UTF-8, and a text past it sends nothing.
TEST(KeyRecords, TextsPastTheLimitAreRefusedWhole) {
    const auto text_of = [](const std::string& one, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += one;
        return text;
    };
    const struct {
        std::string text;
        std::size_t records;  // 0: refused
    } cases[] = {
        {text_of("a", 10000), 20000},    {text_of("a", 10001), 0},
        {text_of("日", 10000), 20000},   {text_of("😀", 10001), 0},
        {text_of("日", 1000000 / 3), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        auto records = key_records(Keys{c.text, std::string("enter"), {}});
        if (c.records == 0) {
            ASSERT_FALSE(records);
            EXPECT_EQ(records.error().text,
                      "That text is too long: Vellumtide types at most 10,000 characters at a "
                      "time.");
        } else {
            ASSERT_TRUE(records);
            EXPECT_EQ(records->size(), c.records + 2);
        }
    }
}

}  // namespace
}  // namespace vt::control::detail
