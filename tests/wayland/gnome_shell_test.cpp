// The real program on a headless GNOME Wayland session (gnome-shell with gnome-settings-daemon's
// media-keys plugin, and no tray: the AppIndicator extension is off).
//
// The quick-add shortcut: quick_add_shortcut writes a custom keybinding in GNOME's keyboard
// settings, a chord pressed through Mutter's remote-desktop API runs it, and the launch it makes
// hands --quick-add to this program, which opens the box. Keybindings the user made stay as they
// were, in their order.
//
// Without a tray, closing the main window with a reason to stay hides it with the one-time
// notice (shown by the shell), and launching the program again brings it back.
//
// This binary is the program too: started with --quick-add (as the keybinding starts it) it runs
// as the program does and hands the argument over to the instance the test runs.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdio>
#include <filesystem>

#include "app/program.h"
#include "platform/ui.h"
#include "platform/web_window.h"

#include "../e2e/page_driver.h"

extern char** environ;

namespace vt::quick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each wait covers a launch of this sanitizer-built binary on a busy machine.
constexpr auto kDeadline = 60s;

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kBase = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";
const std::string kOurs = std::string(kBase) + "vellumtide-quick-add/";
// Two keybindings of the user's, made before the program's.
const std::string kUserTerminal = std::string(kBase) + "custom0/";
const std::string kUserNotes = std::string(kBase) + "custom1/";

// Keysyms for the chords.
constexpr const char* kCtrlAltSpace = "<Control><Alt>space ffe3 ffe9 20";
constexpr const char* kCtrlAltK = "<Control><Alt>k ffe3 ffe9 6b";

// `gsettings get` of a key, as GNOME's own tools read what the settings daemon sees.
std::string settings_get(const std::string& schema, const std::string& key) {
    std::string out;
    const std::string command = "gsettings get '" + schema + "' " + key;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "popen failed";
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string entry_get(const std::string& path, const std::string& key) {
    return settings_get(std::string(kCustom) + ":" + path, key);
}

void settings_set(const std::string& schema, const std::string& key, const std::string& value) {
    gchar* quoted = g_shell_quote(value.c_str());
    const std::string command = "gsettings set '" + schema + "' " + key + " " + quoted;
    g_free(quoted);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// GVariant's text form of a string, as gsettings prints it.
std::string printed(const std::string& text) {
    GVariant* v = g_variant_ref_sink(g_variant_new_string(text.c_str()));
    gchar* s = g_variant_print(v, FALSE);
    std::string out = s;
    g_free(s);
    g_variant_unref(v);
    return out;
}

std::string list_of(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (const auto& p : paths) out += (out.size() > 1 ? ", '" : "'") + p + "'";
    return out + "]";
}

// A child process with pipes to its standard input and output.
class Child {
public:
    explicit Child(std::vector<std::string> argv, bool piped = true) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (piped && ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, in[0], 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (in[0] >= 0) ::close(in[0]);
        if (out[1] >= 0) ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (from_ >= 0) ::fcntl(from_, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool say(const std::string& line) {
        const std::string text = line + "\n";
        return ::write(to_, text.data(), text.size()) == ssize_t(text.size());
    }
    // Waits for the next line while the UI loop turns (the program runs on it).
    std::optional<std::string> line() {
        std::optional<std::string> got;
        platform::ui_pump_until(
            [&] {
                char c;
                while (::read(from_, &c, 1) == 1) {
                    if (c == '\n') {
                        got = std::move(buffer_);
                        buffer_.clear();
                        return true;
                    }
                    buffer_ += c;
                }
                return false;
            },
            kDeadline);
        return got;
    }
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

// Whether `name` has an owner on the session bus.
bool has_owner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

struct Shared {
    std::unique_ptr<app::Program> app;
    std::unique_ptr<Child> media_keys;
    std::unique_ptr<Child> keys;
    std::string self;
};
Shared* g = nullptr;

class GnomeShell : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        int argc = 1;
        std::string name = "gnome_shell_test";
        char* argv_storage[] = {name.data(), nullptr};
        char** argv = argv_storage;
        ASSERT_TRUE(platform::ui_init(&argc, &argv)) << "no Wayland display";
        g->self = fs::read_symlink("/proc/self/exe").string();
        // The user's own keybindings, made before anything of ours.
        for (const auto& [path, name, command, binding] :
             {std::tuple{kUserTerminal, "Terminal", "gnome-terminal", "<Super>t"},
              std::tuple{kUserNotes, "Notes", "gedit notes.txt", "<Control><Alt>t"}}) {
            settings_set(std::string(kCustom) + ":" + path, "name", name);
            settings_set(std::string(kCustom) + ":" + path, "command", command);
            settings_set(std::string(kCustom) + ":" + path, "binding", binding);
        }
        settings_set(kMediaKeys, "custom-keybindings", list_of({kUserTerminal, kUserNotes}));

        g->media_keys =
            std::make_unique<Child>(std::vector<std::string>{"/usr/libexec/gsd-media-keys"}, false);
        g->keys =
            std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", VT_GNOME_PEER});
        ASSERT_EQ(g->keys->line(), "ready");
        ASSERT_TRUE(platform::ui_pump_until(
            [] { return has_owner("org.gnome.SettingsDaemon.MediaKeys"); }, kDeadline))
            << "the media-keys plugin never came up";

        // As the keybinding starts the program while it is not running.
        g->app = std::make_unique<app::Program>(std::vector<std::string>{"--quick-add"});
        ASSERT_TRUE(g->app->start());
    }
    static void TearDownTestSuite() {
        g->app.reset();
        g->keys.reset();
        g->media_keys.reset();
        delete g;
    }
    platform::WebWindow* main() { return g->app->main_window(); }
    platform::WebWindow* box() { return g->app->quick_add_window(); }

    std::string set_shortcut(const std::string& args) {
        return e2e::invoke(main(), "quick_add_shortcut", args);
    }
    // Presses a chord once the shell holds its grab; waits until the box is (or is not) shown.
    bool press_until(const std::string& chord, bool visible, bool wait_for_grab = true) {
        if (!g->keys->say((wait_for_grab ? "press " : "again ") +
                          (wait_for_grab ? chord : chord.substr(chord.find(' ') + 1))))
            return false;
        if (g->keys->line() != "pressed") return false;
        return platform::ui_pump_until([&] { return box()->visible() == visible; }, kDeadline);
    }
    void expect_user_entries_untouched() {
        EXPECT_EQ(entry_get(kUserTerminal, "binding"), "'<Super>t'");
        EXPECT_EQ(entry_get(kUserTerminal, "command"), "'gnome-terminal'");
        EXPECT_EQ(entry_get(kUserNotes, "binding"), "'<Control><Alt>t'");
        EXPECT_EQ(entry_get(kUserNotes, "command"), "'gedit notes.txt'");
    }
};

TEST_F(GnomeShell, AFirstLaunchForQuickAddOpensTheBoxAndNotTheMainWindow) {
    ASSERT_TRUE(platform::ui_pump_until([&] { return box()->visible(); }, kDeadline));
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    EXPECT_FALSE(main()->visible());
    ASSERT_EQ(e2e::invoke(box(), "quick_add_hide", "{}"), "null");
    EXPECT_FALSE(box()->visible());
}

TEST_F(GnomeShell, TheKeybindingOpensTheBoxAndOnlyOursChanges) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    ASSERT_EQ(set_shortcut("{shortcut: 'Ctrl+Alt+Space'}"),
              R"({"shortcut":"Ctrl+Alt+Space","error":null})");
    EXPECT_EQ(settings_get(kMediaKeys, "custom-keybindings"),
              list_of({kUserTerminal, kUserNotes, kOurs}));
    EXPECT_EQ(entry_get(kOurs, "name"), "'Vellumtide quick add'");
    EXPECT_EQ(entry_get(kOurs, "binding"), "'<Control><Alt>space'");
    EXPECT_EQ(entry_get(kOurs, "command"), printed(g->self + " --quick-add"));
    expect_user_entries_untouched();

    ASSERT_TRUE(press_until(kCtrlAltSpace, true)) << "the keybinding did not open the box";
    EXPECT_FALSE(main()->visible());
    ASSERT_TRUE(press_until(kCtrlAltSpace, false, false)) << "the second press did not close it";

    // Another shortcut rewrites our entry alone, in its place.
    ASSERT_EQ(set_shortcut("{shortcut: 'Ctrl+Alt+K'}"),
              R"({"shortcut":"Ctrl+Alt+K","error":null})");
    EXPECT_EQ(settings_get(kMediaKeys, "custom-keybindings"),
              list_of({kUserTerminal, kUserNotes, kOurs}));
    EXPECT_EQ(entry_get(kOurs, "binding"), "'<Control><Alt>k'");
    expect_user_entries_untouched();
    ASSERT_TRUE(press_until(kCtrlAltK, true)) << "the new keys did not open the box";
    ASSERT_TRUE(press_until(kCtrlAltK, false, false));

    // Keys one of the user's keybindings has are refused by name; ours stays as it was.
    EXPECT_EQ(set_shortcut("{shortcut: 'Ctrl+Alt+T'}"),
              "{\"shortcut\":\"Ctrl+Alt+K\",\"error\":\"Ctrl+Alt+T could not be used: another "
              "app may hold it. (GNOME\u2019s keyboard settings give these keys to "
              "\u201cNotes\u201d)\"}");
    EXPECT_EQ(entry_get(kOurs, "binding"), "'<Control><Alt>k'");
    expect_user_entries_untouched();

    // Clearing takes out our entry alone.
    ASSERT_EQ(set_shortcut("{}"), R"({"shortcut":null,"error":null})");
    EXPECT_EQ(settings_get(kMediaKeys, "custom-keybindings"), list_of({kUserTerminal, kUserNotes}));
    EXPECT_EQ(entry_get(kOurs, "binding"), "''");
    EXPECT_EQ(entry_get(kOurs, "command"), "''");
    expect_user_entries_untouched();
}

TEST_F(GnomeShell, WithoutATrayTheClosedWindowHidesWithTheNoticeAndALaunchBringsItBack) {
    ASSERT_TRUE(e2e::wait_for_app_page(main()));
    main()->show_and_focus();
    ASSERT_TRUE(platform::ui_pump_until([&] { return main()->visible(); }, kDeadline));
    ASSERT_EQ(e2e::invoke(main(), "set_background", "{reason: 'agents', on: true}"), "null");
    main()->request_close();
    ASSERT_TRUE(platform::ui_pump_until([&] { return !main()->visible(); }, kDeadline));
    ASSERT_NE(main(), nullptr) << "the window was closed instead of hidden";
    ASSERT_TRUE(g->keys->say("notice Vellumtide is still running"));
    EXPECT_EQ(g->keys->line(),
              "notice Your outside agents can still reach Vellumtide on this computer. Quit from "
              "the Vellumtide icon in the tray.");

    // A launch of the program hands over to this one, which shows its window.
    Child again({VT_PROGRAM}, false);
    EXPECT_TRUE(platform::ui_pump_until([&] { return main()->visible(); }, kDeadline))
        << "the second launch did not bring the window back";
}

}  // namespace
}  // namespace vt::quick

int main(int argc, char** argv) {
    // A critical warning of ours ends the run: a call meant for X11 made on the Wayland display
    // is one (GTK's status icon, say).
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR));
    // Started by the keybinding: the program itself.
    if (argc == 2 && std::string_view(argv[1]) == vt::platform::kQuickAddArg)
        return vt::app::run(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
