// Which route a Wayland session's shortcut takes, decided at the first add (asking for the
// portal may start it, which is not for start-up), and the command line a desktop's own
// keybinding runs.

#include <glib.h>

#include <string_view>

#include "platform/installation.h"
#include "platform/linux/wayland/shortcuts.h"
#include "platform/session.h"

namespace vt::platform::wayland {
namespace {

// A path made only of these needs no quotes: the command then reads as the user would type it.
bool plain(std::string_view path) {
    for (char c : path) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '_' || c == '-' ||
                        c == '+';
        if (!ok) return false;
    }
    return !path.empty();
}

// Where the desktop lets no program set a shortcut: the user binds the command themselves.
class NoShortcuts final : public GlobalShortcuts {
public:
    core::Result<void> add(const std::string& text, std::function<void()>) override {
        auto parsed = parse_accelerator(text);
        if (!parsed) return std::unexpected(parsed.error());
        const std::string command = quick_add_command();
        return core::fail(bind_in_settings_text(
            command.empty() ? "vellumtide " + std::string(kQuickAddArg) : command));
    }
    void remove(const std::string&) override {}
};

class WaylandShortcuts final : public GlobalShortcuts {
public:
    core::Result<void> add(const std::string& text, std::function<void()> on_press) override {
        // A text that does not parse is answered as such, without asking the desktop anything.
        if (auto parsed = parse_accelerator(text); !parsed) return std::unexpected(parsed.error());
        if (!route_) route_ = choose();
        return route_->add(text, std::move(on_press));
    }
    void remove(const std::string& text) override {
        if (route_) route_->remove(text);
    }

private:
    static std::unique_ptr<GlobalShortcuts> choose() {
        if (portal_shortcuts_version() >= 1) return make_portal_shortcuts();
        if (current_desktop_is("GNOME") && gnome_keybindings_available())
            return make_gnome_keybinding();
        return std::make_unique<NoShortcuts>();
    }

    std::unique_ptr<GlobalShortcuts> route_;  // UI thread only
};

}  // namespace

std::string quick_add_command() {
    const std::string path = launch_path().string();
    if (path.empty()) return {};
    std::string quoted = path;
    if (!plain(path)) {
        gchar* q = g_shell_quote(path.c_str());
        quoted = q;
        g_free(q);
    }
    return quoted + " " + std::string(kQuickAddArg);
}

std::unique_ptr<GlobalShortcuts> make_wayland_shortcuts() {
    return std::make_unique<WaylandShortcuts>();
}

}  // namespace vt::platform::wayland
