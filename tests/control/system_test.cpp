// The pure steps of control_info, control_notice and control_run.

#include <gtest/gtest.h>

#include "control/detail/system.h"

namespace vt::control::detail {
namespace {

using platform::NetworkAdapter;

TEST(NoticeText, KeepsTheFirstCodePoints) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string kept;
    };
    const std::string e_acute = "\u00e9", euro = "\u20ac", emoji = "\U0001F600";
    const Case cases[] = {
        {"", 80, ""},
        {"abc", 0, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        // Multi-byte characters count once and are never split.
        {e_acute + euro + emoji + "x", 3, e_acute + euro + emoji},
        {e_acute + euro + emoji + "x", 2, e_acute + euro},
        {std::string(100, 'a'), 80, std::string(80, 'a')},
        {[&] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += emoji;
             return s;
         }(),
         240,
         [&] {
             std::string s;
             for (int i = 0; i < 240; ++i) s += emoji;
             return s;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_code_points(c.text, c.count), c.kept) << c.text << " / " << c.count;
}

NetworkAdapter adapter(unsigned index, std::uint8_t last, bool up = true,
                       bool default_route = false, std::string kind = {}) {
    NetworkAdapter a;
    a.index = index;
    a.name = "if" + std::to_string(index);
    a.link_type = platform::kEthernetLink;
    a.address = {0x3c, 0x52, 0x82, 0x0a, 0x1b, last};
    a.up = up;
    a.default_route = default_route;
    a.kind = std::move(kind);
    return a;
}

TEST(Mac, TheFirstQualifyingAdapterWithTheDefaultRouteElseTheFirstQualifying) {
    NetworkAdapter loopback = adapter(1, 0x00, true, true);
    loopback.link_type = 772;
    NetworkAdapter eight_bytes = adapter(2, 0x02, true, true);
    eight_bytes.address.resize(8);
    NetworkAdapter wifi = adapter(3, 0x03, true, false, "");
    wifi.wireless = true;
    NetworkAdapter no_address = adapter(4, 0x04, true, true);
    no_address.address.clear();

    struct Case {
        const char* what;
        std::vector<NetworkAdapter> adapters;
        std::optional<std::string> mac;
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"the first without a route", {adapter(2, 0xff), adapter(3, 0x0b)}, "3c:52:82:0a:1b:ff"},
        {"the routed one wins",
         {adapter(2, 0x01), adapter(3, 0x02, true, true)},
         "3c:52:82:0a:1b:02"},
        {"the first routed one",
         {adapter(2, 0x01, true, true), adapter(3, 0x02, true, true)},
         "3c:52:82:0a:1b:01"},
        {"down is skipped, even with a route",
         {adapter(2, 0x01, false, true), adapter(3, 0x02)},
         "3c:52:82:0a:1b:02"},
        {"all down", {adapter(2, 0x01, false), adapter(3, 0x02, false)}, std::nullopt},
        {"loopback, odd addresses never", {loopback, eight_bytes, no_address}, std::nullopt},
        {"Wi-Fi without a gateway", {wifi}, "3c:52:82:0a:1b:03"},
        {"veth counts", {adapter(2, 0x0c, true, true, "veth")}, "3c:52:82:0a:1b:0c"},
        // The bridge carries the route, the hardware under it is what wakes the computer.
        {"bridge, dummy and tap do not",
         {adapter(2, 0x01, true, true, "bridge"), adapter(3, 0x02, true, true, "dummy"),
          adapter(4, 0x03, true, true, "tun"), adapter(5, 0x04)},
         "3c:52:82:0a:1b:04"},
    };
    for (const auto& c : cases) EXPECT_EQ(chosen_mac(c.adapters), c.mac) << c.what;
}

TEST(RunOutput, StandardOutputThenErrorCutToTheLimitAsText) {
    auto stream = [](std::string kept, std::uint64_t total) {
        return platform::CapturedStream{std::move(kept), total};
    };
    const std::string full(kOutputLimit, 'o');
    struct Case {
        const char* what;
        platform::CapturedStream out, err;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {"both", stream("out", 3), stream("err", 3), "outerr", false},
        {"none", stream("", 0), stream("", 0), "", false},
        {"exactly the limit", stream(full.substr(1), kOutputLimit - 1), stream("e", 1),
         full.substr(1) + "e", false},
        {"error after a full output is cut", stream(full, kOutputLimit), stream("e", 1), full,
         true},
        {"output beyond the limit", stream(full, 70000), stream("", 0), full, true},
        {"error fills what output left", stream("o", 1), stream(full, 70000), "o" + full.substr(1),
         true},
        // A character cut in two, and bytes that were never text.
        {"invalid bytes replaced", stream("caf\xc3", 4), stream("\xff", 1),
         "caf\xef\xbf\xbd\xef\xbf\xbd", false},
    };
    for (const auto& c : cases) {
        const JoinedOutput joined = join_output(c.out, c.err);
        EXPECT_EQ(joined.text, c.text) << c.what;
        EXPECT_EQ(joined.cut, c.cut) << c.what;
    }
}

TEST(RunOutput, TheStoppedTextNamesTheLimitInWholeSeconds) {
    EXPECT_EQ(stopped_text(std::chrono::seconds(60)), "Stopped after 60 seconds.");
    EXPECT_EQ(stopped_text(std::chrono::milliseconds(2999)), "Stopped after 2 seconds.");
}

}  // namespace
}  // namespace vt::control::detail

namespace vt::platform {
namespace {

TEST(ShellCommand, AFolderThatCannotBeEnteredIsAStartFailure) {
    const auto outcome =
        run_shell_command({"true", "/nonexistent-folder", std::chrono::seconds(10), 16});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vt::platform
