// The quick-add box in the real program under a virtual screen: real key grabs pressed with
// xdotool, the box mapped where the pointer's monitor says, and another X client holding a key
// first.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/program.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "page_driver.h"

extern char** environ;

namespace vt::quick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 30s;
// X's modifier masks, for the peer's grabs.
constexpr unsigned ShiftMask = 1 << 0;
constexpr unsigned ControlMask = 1 << 2;
constexpr unsigned Mod1Mask = 1 << 3;  // Alt

struct Shared {
    std::unique_ptr<app::Program> app;
    fs::path scratch;
};
Shared* g = nullptr;

// Runs a command to its end; answers its exit status.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// The other X client of x_peer.c, ended when this goes.
class XPeer {
public:
    XPeer(const std::string& keysym, unsigned modifiers) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string mods = std::to_string(modifiers);
        char* argv[] = {const_cast<char*>(VT_X_PEER), const_cast<char*>(keysym.c_str()),
                        mods.data(), nullptr};
        if (posix_spawn(&pid_, VT_X_PEER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // Its first line; the peer prints it at once, and a dead peer closes the pipe.
        FILE* f = ::fdopen(out[0], "r");
        char line[32] = {};
        if (f && std::fgets(line, sizeof line, f)) said_ = line;
        if (f) std::fclose(f);
    }
    ~XPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& said() const { return said_; }

private:
    pid_t pid_ = -1;
    std::string said_;
};

class QuickE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        auto scratch = e2e::start_scratch_session("vt-quick-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        g->app = std::make_unique<app::Program>(std::vector<std::string>{"--background"});
        ASSERT_TRUE(g->app->start());
    }
    static void TearDownTestSuite() {
        g->app.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
    platform::WebWindow* main() { return g->app->main_window(); }
    platform::WebWindow* box() { return g->app->quick_add_window(); }

    std::string set_shortcut(const std::string& text) {
        return e2e::eval(main(),
                         "return await __VELLUMTIDE__.invoke('quick_add_shortcut', "
                         "{shortcut: " +
                             json::serialize(json::value(text)) + "})");
    }
    // Presses keys as a user would and waits until the box is (or is not) shown.
    bool press_until(const std::string& keys, bool visible) {
        if (run("xdotool key --clearmodifiers " + keys) != 0) return false;
        return platform::ui_pump_until([&] { return box()->visible() == visible; }, kDeadline);
    }
    bool box_at(int x, int y) {
        return platform::ui_pump_until(
            [&] {
                auto place = box()->geometry();
                return place && place->x == x && place->y == y;
            },
            kDeadline);
    }
};

TEST_F(QuickE2E, TheShortcutOpensTheBoxUnderThePointerAndClosesIt) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_TRUE(e2e::wait_for_app_page(box()));
    EXPECT_EQ(set_shortcut("Ctrl+Alt+K"), R"({"shortcut":"Ctrl+Alt+K","error":null})");
    // The one 1920x1080 monitor of the virtual screen: centred, a third of the way down.
    ASSERT_EQ(run("xdotool mousemove 1500 900"), 0);
    ASSERT_TRUE(press_until("ctrl+alt+k", true)) << "the box did not open";
    EXPECT_TRUE(box_at(650, 360 - 74));
    ASSERT_TRUE(press_until("ctrl+alt+k", false)) << "the second press did not close it";
    // Caps Lock on does not stop the shortcut.
    ASSERT_EQ(run("xdotool key Caps_Lock"), 0);
    ASSERT_TRUE(press_until("ctrl+alt+k", true)) << "not with Caps Lock on";
    ASSERT_EQ(run("xdotool key Caps_Lock"), 0);
    ASSERT_TRUE(press_until("ctrl+alt+k", false));
}

TEST_F(QuickE2E, AKeyAnotherClientHoldsIsRefusedAndThePreviousShortcutStays) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(set_shortcut("Ctrl+Alt+K"), R"({"shortcut":"Ctrl+Alt+K","error":null})");
    XPeer peer("j", ControlMask | Mod1Mask);
    ASSERT_EQ(peer.said(), "ready\n");
    EXPECT_EQ(set_shortcut("Ctrl+Alt+J"),
              R"j({"shortcut":"Ctrl+Alt+K","error":"Ctrl+Alt+J could not be used: another app )j"
              R"j(may hold it. (the X server refused the key grab)"})j");
    ASSERT_TRUE(press_until("ctrl+alt+k", true)) << "the previous shortcut stopped working";
    ASSERT_TRUE(press_until("ctrl+alt+k", false));
    // A key nobody holds is taken, and the old one is let go: the peer can grab it now.
    EXPECT_EQ(set_shortcut("Super+F5"), R"({"shortcut":"Super+F5","error":null})");
    XPeer second("k", ControlMask | Mod1Mask);
    EXPECT_EQ(second.said(), "ready\n");
    ASSERT_TRUE(press_until("super+F5", true));
    ASSERT_TRUE(press_until("super+F5", false));
}

TEST_F(QuickE2E, TheBoxHidesWhenAnotherWindowTakesTheFocus) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(set_shortcut("Alt+Space"), R"({"shortcut":"Alt+Space","error":null})");
    XPeer other("F12", 0);
    ASSERT_EQ(other.said(), "ready\n");
    ASSERT_TRUE(press_until("alt+space", true));
    // Wait for the box to hold the focus before taking it away.
    ASSERT_TRUE(platform::ui_pump_until(
        [&] {
            return run("test \"$(xdotool getwindowfocus getwindowname)\" = "
                       "'Vellumtide quick add'") == 0;
        },
        kDeadline));
    ASSERT_EQ(run("xdotool search --sync --name '^vt-x-peer$' windowfocus --sync"), 0);
    EXPECT_TRUE(platform::ui_pump_until([&] { return !box()->visible(); }, kDeadline));
}

TEST_F(QuickE2E, ClearingTheShortcutLetsTheKeyGo) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(set_shortcut("Ctrl+Shift+Space"), R"({"shortcut":"Ctrl+Shift+Space","error":null})");
    EXPECT_EQ(set_shortcut(" "), R"({"shortcut":null,"error":null})");
    XPeer peer("space", ControlMask | ShiftMask);
    EXPECT_EQ(peer.said(), "ready\n");
}

}  // namespace
}  // namespace vt::quick
