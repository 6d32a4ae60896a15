// Global shortcuts on X11 through keybinder, which grabs the key on the root window for every
// combination of the lock modifiers (Caps Lock, Num Lock), so the shortcut works with them on.
// X answers BadAccess when another client holds any of those grabs, and keybinder then releases
// what it took and answers false: that is the "another program holds it" failure.

#include "platform/session.h"

#include <keybinder.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <map>

#include "platform/global_shortcut.h"
#include "platform/linux/wayland/shortcuts.h"

namespace vt::platform {
namespace {

void on_key(const char*, void* data) {
    const auto& handler = *static_cast<std::function<void()>*>(data);
    if (handler) handler();
}

class KeybinderShortcuts final : public GlobalShortcuts {
public:
    ~KeybinderShortcuts() override {
        for (const auto& [text, bound] : bound_) keybinder_unbind(bound.keys.c_str(), on_key);
    }

    core::Result<void> add(const std::string& text, std::function<void()> on_press) override {
        auto parsed = parse_accelerator(text);
        if (!parsed) return std::unexpected(parsed.error());
        if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            return core::fail("global shortcuts need an X11 display");
        if (!initialised_) {
            keybinder_init();  // once per process, and only on X11
            initialised_ = true;
        }
        if (bound_.contains(text)) remove(text);
        Bound bound{gnome_binding_text(*parsed),
                    std::make_unique<std::function<void()>>(std::move(on_press))};
        // The handler lives in bound_ (not with keybinder), so it is freed whatever the grab's
        // outcome.
        if (!keybinder_bind(bound.keys.c_str(), on_key, bound.handler.get()))
            return core::fail("the X server refused the key grab");
        bound_.emplace(text, std::move(bound));
        return {};
    }

    void remove(const std::string& text) override {
        auto it = bound_.find(text);
        if (it == bound_.end()) return;
        keybinder_unbind(it->second.keys.c_str(), on_key);
        bound_.erase(it);
    }

private:
    struct Bound {
        std::string keys;  // keybinder's text
        std::unique_ptr<std::function<void()>> handler;
    };
    std::map<std::string, Bound> bound_;      // by the caller's text; UI thread only
    static inline bool initialised_ = false;  // UI thread only
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_global_shortcuts() {
    // Under Wayland an X11 display is Xwayland, whose grabs see keys only while one of its own
    // windows has the focus.
    if (desktop_session() == DesktopSession::Wayland) return wayland::make_wayland_shortcuts();
    return std::make_unique<KeybinderShortcuts>();
}

}  // namespace vt::platform
