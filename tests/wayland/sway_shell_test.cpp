// The real shell on a headless sway without a bar: the quick-add box as a layer-shell overlay
// where the placement says (read back from the compositor's own picture of the output), taking
// keys and hiding when the user clicks elsewhere; and, with no tray host on the desktop,
// set_background and the one-time notice when the main window is closed.
//
// Run under tests/wayland/as-wltest.sh tests/wayland/sway.conf (one 1280 x 800 output).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "platform/input.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "platform/web_window.h"
#include "quick/quick.h"

#include "../e2e/desktop_peers.h"
#include "../e2e/page_driver.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using e2e::wait_for;

struct Shared {
    std::unique_ptr<app::Program> app;
    fs::path scratch;
};
Shared* g = nullptr;

platform::WebWindow* main_window() {
    return g->app->main_window();
}
platform::WebWindow* box() {
    return g->app->quick_add_window();
}

std::string invoke(const std::string& command, const std::string& args) {
    return e2e::invoke(main_window(), command, args);
}

// The part of the output that is not sway's background colour (#334455), from the compositor's
// own picture of it (grim): x, y, width, height; nothing when all of it is background. The
// headless compositor draws the pointer into the picture: the bottom-right corner, where
// park_pointer() leaves it, is not looked at.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};
std::optional<Rect> drawn_area() {
    const std::string ppm = e2e::output_of("grim -t ppm - 2>/dev/null");
    int width = 0, height = 0, max = 0, used = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &used) != 3 || max != 255)
        return std::nullopt;
    const std::size_t start = std::size_t(used) + 1;
    if (ppm.size() < start + std::size_t(width) * std::size_t(height) * 3) return std::nullopt;
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(ppm.data()) + start +
                            (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
            if (p[0] == 0x33 && p[1] == 0x44 && p[2] == 0x55) continue;
            if (x >= width - 32 && y >= height - 32) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

// A click at a fraction of the desktop, through the program's own input route.
core::Result<void> click_at(double x, double y) {
    const platform::InputRecord records[] = {
        platform::PointerMove{std::uint16_t(x * 65535), std::uint16_t(y * 65535)},
        platform::ButtonDown{}, platform::ButtonUp{}};
    return platform::send_input(records);
}

// The pointer to the output's bottom-right corner, out of the way of drawn_area().
bool park_pointer() {
    const platform::InputRecord records[] = {platform::PointerMove{65535, 65535}};
    return bool(platform::send_input(records));
}

class SwayShell : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        // The compositor's runtime folder stays: its socket is there.
        g->scratch = fs::temp_directory_path() / ("vt-sway-shell-" + std::to_string(::getpid()));
        fs::create_directories(g->scratch);
        ::setenv("XDG_CONFIG_HOME", (g->scratch / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (g->scratch / "data").c_str(), 1);
        int argc = 1;
        std::string name = "sway_shell_test";
        char* argv_storage[] = {name.data(), nullptr};
        char** argv = argv_storage;
        ASSERT_TRUE(platform::ui_init(&argc, &argv)) << "no Wayland display";
        // The program's virtual keyboard, made before any window: the headless compositor has
        // no keyboard of its own, and a window learns of the first one only after a while.
        ASSERT_TRUE(platform::input_available());
        g->app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
        ASSERT_TRUE(g->app->start());
    }
    static void TearDownTestSuite() {
        g->app.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
};

TEST_F(SwayShell, TheBoxIsAnOverlayWhereThePlacementSaysTakesKeysAndHidesOnAClickElsewhere) {
    ASSERT_TRUE(e2e::wait_for_app_page(main_window()));
    ASSERT_TRUE(e2e::wait_for_app_page(box()));
    ASSERT_FALSE(main_window()->visible());
    // Nothing of ours on the output yet (the main window is hidden in background mode).
    ASSERT_TRUE(park_pointer());
    EXPECT_TRUE(wait_for([] { return drawn_area() == std::nullopt; }));

    const auto area = platform::pointer_work_area();
    ASSERT_TRUE(area);
    const quick::BoxPlace place = quick::place_box(*area);
    // The one 1280 x 800 output: (1280 - 620) / 2 = 330, 800 / 3 - 148 / 2 = 192.
    EXPECT_EQ(place, (quick::BoxPlace{330, 192, 620, 148}));

    // The box's page records the keys it receives.
    ASSERT_EQ(e2e::eval(box(),
                        "window.__keys = []; addEventListener('keydown', "
                        "(e) => __keys.push(e.key), true); return true"),
              "true");
    quick::toggle_box(g->app->host().quick());
    ASSERT_TRUE(wait_for([] { return box()->visible(); }));
    std::optional<Rect> seen;
    EXPECT_TRUE(wait_for([&] {
        seen = drawn_area();
        return seen == Rect{330, 192, 620, 148};
    })) << "drawn at "
        << (seen ? std::to_string(seen->x) + "," + std::to_string(seen->y) + " " +
                       std::to_string(seen->width) + "x" + std::to_string(seen->height)
                 : std::string("nowhere"));

    // Keys typed now go to the box.
    const platform::InputRecord keys[] = {platform::CharDown{U'ж'}, platform::CharUp{U'ж'},
                                          platform::CharDown{U'q'}, platform::CharUp{U'q'}};
    ASSERT_TRUE(platform::send_input(keys));
    std::string got;
    EXPECT_TRUE(wait_for([&] {
        got = e2e::eval(box(), "return __keys.join('')");
        return got == "\"жq\"" || got == "жq";
    })) << got;

    // A click outside it puts it away.
    ASSERT_TRUE(click_at(0.05, 0.95));
    EXPECT_TRUE(wait_for([] { return !box()->visible(); }));
    ASSERT_TRUE(park_pointer());
    EXPECT_TRUE(wait_for([] { return drawn_area() == std::nullopt; }));

    // The shortcut's press opens it again, and the next press closes it.
    quick::toggle_box(g->app->host().quick());
    ASSERT_TRUE(wait_for([] { return box()->visible(); }));
    EXPECT_TRUE(wait_for([] { return drawn_area() == Rect{330, 192, 620, 148}; }));
    quick::toggle_box(g->app->host().quick());
    EXPECT_TRUE(wait_for([] { return !box()->visible(); }));
}

TEST_F(SwayShell, WithoutATrayHostClosingTheMainWindowHidesItAndTellsOnce) {
    ASSERT_TRUE(e2e::wait_for_app_page(main_window()));
    e2e::write_file(g->scratch / "dunstrc", "[global]\n    monitor = 0\n    follow = none\n");
    e2e::Dunst dunst(g->scratch / "dunstrc");
    ASSERT_TRUE(wait_for([&] { return dunst.on_the_bus(); })) << "dunst never took the bus name";
    // No status notifier host on this desktop.
    EXPECT_TRUE(e2e::output_of("gdbus call --session --dest org.freedesktop.DBus --object-path / "
                               "--method org.freedesktop.DBus.NameHasOwner "
                               "org.kde.StatusNotifierWatcher")
                    .starts_with("(false,)"));

    EXPECT_EQ(invoke("set_background", "{reason: 'agents', on: true}"), "null");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g->app->windows().open_main();
        ASSERT_TRUE(wait_for([] { return main_window()->visible(); }));
        main_window()->request_close();
        EXPECT_TRUE(wait_for([] { return !main_window()->visible(); }));
        ASSERT_NE(main_window(), nullptr);
        std::vector<std::string> shown;
        EXPECT_TRUE(wait_for([&] { return !(shown = e2e::Dunst::history()).empty(); }));
        EXPECT_EQ(shown, (std::vector<std::string>{
                             "Vellumtide|Vellumtide is still running|Your outside agents can "
                             "still reach Vellumtide on this computer. Quit from the Vellumtide "
                             "icon in the tray.",
                         }));
    }
}

}  // namespace
}  // namespace vt
