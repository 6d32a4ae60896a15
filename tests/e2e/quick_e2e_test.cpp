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
    bool box_has_focus() {
        return platform::ui_pump_until(
            [&] {
                return run("test \"$(xdotool getwindowfocus getwindowname)\" = "
                           "'Vellumtide quick add'") == 0;
            },
            kDeadline);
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
    // As a user presses it: the box holds the focus by then, and the key's grab moves it away
    // from the box only for the length of the press.
    ASSERT_TRUE(box_has_focus());
    ASSERT_TRUE(press_until("ctrl+alt+k", false)) << "the second press did not close it";
    // Caps Lock on does not stop the shortcut.
    ASSERT_EQ(run("xdotool key Caps_Lock"), 0);
    ASSERT_TRUE(press_until("ctrl+alt+k", true)) << "not with Caps Lock on";
    ASSERT_EQ(run("xdotool key Caps_Lock"), 0);
    ASSERT_TRUE(press_until("ctrl+alt+k", false));
}

// The screen of with-two-monitors.sh: DUMMY0 1920x1080 at (0, 0), primary; DUMMY1 1280x1024 at
// (1920, 56). Under plain Xvfb (one monitor) this case is skipped.
TEST_F(QuickE2E, TwoMonitorsTheBoxOpensOnTheMonitorUnderThePointer) {
    if (run("xrandr --listmonitors | grep -q ' DUMMY1$'") != 0)
        GTEST_SKIP() << "needs the two monitors of with-two-monitors.sh";
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_TRUE(e2e::wait_for_app_page(box()));
    ASSERT_EQ(set_shortcut("Ctrl+Alt+K"), R"({"shortcut":"Ctrl+Alt+K","error":null})");
    struct Case {
        const char* where;
        int pointer_x, pointer_y;
        int box_x, box_y;
    };
    // The right monitor: 1920 + (1280 - 620) / 2 = 2250, 56 + 1024 / 3 - 148 / 2 = 323. The left:
    // (1920 - 620) / 2 = 650, 1080 / 3 - 74 = 286.
    const Case cases[] = {
        {"the right monitor's middle", 2500, 600, 2250, 323},
        {"the right monitor's top-left pixel", 1920, 56, 2250, 323},
        {"the right monitor's bottom-right pixel", 3199, 1079, 2250, 323},
        {"the left monitor's last column", 1919, 500, 650, 286},
        {"the left monitor's top-left pixel", 0, 0, 650, 286},
        // Above the right monitor is on no monitor: the primary one, not the nearest.
        {"the strip above the right monitor", 2500, 20, 650, 286},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_EQ(run("xdotool mousemove " + std::to_string(c.pointer_x) + " " +
                      std::to_string(c.pointer_y)),
                  0);
        ASSERT_TRUE(press_until("ctrl+alt+k", true)) << "the box did not open";
        EXPECT_TRUE(box_at(c.box_x, c.box_y));
        ASSERT_TRUE(press_until("ctrl+alt+k", false)) << "the second press did not close it";
    }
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
    ASSERT_TRUE(box_has_focus());
    ASSERT_EQ(run("xdotool search --sync --name '^vt-x-peer$' windowfocus --sync"), 0);
    EXPECT_TRUE(platform::ui_pump_until([&] { return !box()->visible(); }, kDeadline));
}

// The console's Desktop panel, driven as a user drives it: the shortcut now registered, the
// refusal in words when another client holds the key, start at sign-in, and the box's words in
// its event log.
TEST_F(QuickE2E, TheDesktopPanelShowsTheShortcutTheRefusalAndTheBoxsWords) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_TRUE(e2e::wait_for_app_page(box()));
    XPeer peer("j", ControlMask | Mod1Mask);
    ASSERT_EQ(peer.said(), "ready\n");
    // Types `text` into the shortcut field and presses the button named `button`; answers what
    // the panel then shows: [now, error].
    const auto through_panel = [&](const std::string& text, const std::string& button) {
        return e2e::eval(main(), R"JS(
            const part = document.querySelector('section[aria-label="Desktop"] [data-part="shortcut"]');
            const idle = () => !part.hasAttribute('aria-busy');
            if (!idle()) await new Promise((r) => { const o = new MutationObserver(() => {
                if (idle()) { o.disconnect(); r(); } }); o.observe(part, {attributes: true}); });
            part.querySelector('input').value = )JS" +
                                     json::serialize(json::value(text)) + R"JS(;
            [...part.querySelectorAll('button')].find((b) => b.textContent === )JS" +
                                     json::serialize(json::value(button)) + R"JS().click();
            await new Promise((r) => { const o = new MutationObserver(() => {
                if (idle()) { o.disconnect(); r(); } }); o.observe(part, {attributes: true}); });
            return [part.querySelector('.desktop-shortcut').textContent,
                    part.querySelector('[role="alert"]').textContent];)JS");
    };
    struct Case {
        const char* text;
        const char* button;
        const char* shown;
    };
    const Case cases[] = {
        {"Ctrl+Alt+L", "Set", R"(["Ctrl+Alt+L",""])"},
        {"  Ctrl+Alt+J  ", "Set",
         R"j(["Ctrl+Alt+L","Ctrl+Alt+J could not be used: another app may hold it. )j"
         R"j((the X server refused the key grab)"])j"},
        {"Ctrl+Alt+NoSuchKey", "Set",
         R"j(["Ctrl+Alt+L","Ctrl+Alt+NoSuchKey could not be used: another app may hold it. )j"
         R"j((unknown key name NoSuchKey)"])j"},
        {"Ctrl+Alt+L", "Clear", R"(["none",""])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(through_panel(c.text, c.button), c.shown);
    }

    // Start at sign-in: the box ticks and the entry appears; again, and both are gone.
    const fs::path entry = g->scratch / "config/autostart/app.tembrix.vellumtide.desktop";
    const std::string toggle = R"JS(
        const box = document.querySelector('section[aria-label="Desktop"] input[aria-label="Start at sign-in"]');
        box.click();
        if (box.disabled) await new Promise((r) => { const o = new MutationObserver(() => {
            if (!box.disabled) { o.disconnect(); r(); } }); o.observe(box, {attributes: true}); });
        return box.checked;)JS";
    EXPECT_EQ(e2e::eval(main(), toggle), "true");
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(e2e::eval(main(), toggle), "false");
    EXPECT_FALSE(fs::exists(entry));

    // The box's words reach the main window's log, trimmed.
    ASSERT_EQ(e2e::eval(box(),
                        "return await __VELLUMTIDE__.invoke('quick_add_submit', "
                        "{id: 'q1', text: '  buy oat milk  ', kind: 'task'})"),
              "null");
    EXPECT_EQ(e2e::eval(main(), R"JS(
        const list = document.querySelector('section[aria-label="Desktop"] .desktop-events');
        const seen = () => list.querySelector('[data-event="quick-add"]');
        if (!seen()) await new Promise((r) => { const o = new MutationObserver(() => {
            if (seen()) { o.disconnect(); r(); } }); o.observe(list, {childList: true}); });
        return seen().textContent;)JS"),
              R"j("quick-add {\"id\":\"q1\",\"text\":\"buy oat milk\",\"kind\":\"task\"}")j");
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
