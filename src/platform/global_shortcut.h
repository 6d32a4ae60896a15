#pragma once
// System-wide keyboard shortcuts: a key combination that reaches this program whichever app is
// in front. The texts are the accelerator texts web apps use ("CommandOrControl+Shift+Space");
// docs/shortcuts.md lists what parses.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vt::platform {

// A parsed shortcut: the modifiers held and the one key pressed with them.
struct Accelerator {
    enum Modifier : unsigned { Control = 1, Alt = 2, Shift = 4, Super = 8 };
    unsigned modifiers = 0;
    // The key by its X keysym name ("space", "k", "F5", "Page_Up", "bracketleft").
    std::string key;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Modifier and key names are case-insensitive; the failure says what did not parse. Pure.
core::Result<Accelerator> parse_accelerator(std::string_view text);

// The shortcut in GTK's accelerator syntax ("<Control><Alt>space"), as GNOME's keyboard
// settings write a binding and keybinder takes it. Pure.
std::string gnome_binding_text(const Accelerator& accelerator);

// The shortcut as desktop portals take a preferred trigger ("CTRL+ALT+space", the modifiers
// SHIFT, CTRL, ALT and LOGO, then the key's keysym name). Pure.
std::string portal_trigger_text(const Accelerator& accelerator);

// The failure of a desktop that lets no program set a system-wide shortcut: it tells the user
// to bind `command` (the command line that opens the box of this very program) in the desktop's
// own keyboard settings. Pure.
std::string bind_in_settings_text(std::string_view command);

// The argument that makes the program open (or close) its quick-add box, on a first launch or
// handed to the running program by a later one: what a desktop's own keybinding runs.
inline constexpr std::string_view kQuickAddArg = "--quick-add";

// The display's shortcut service. UI thread only; handlers run on the UI thread, on key press
// (never on release).
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Grabs the shortcut `text` for the whole display. Fails with the reason when the text does
    // not parse, when the display has no such service, or when another program holds the key.
    // Where the desktop's own keybinding runs the program with kQuickAddArg instead (GNOME on
    // Wayland), a press arrives as that launch and `on_press` is not called.
    virtual core::Result<void> add(const std::string& text, std::function<void()> on_press) = 0;
    // Releases a shortcut added with the same text; one not added is ignored.
    virtual void remove(const std::string& text) = 0;
};

// The display's service, chosen by the session: key grabs on an X11 display; on Wayland the
// desktop portal's GlobalShortcuts where the desktop offers it, else on GNOME a custom keybinding
// in its keyboard settings that runs the program with kQuickAddArg, else none (adding fails with
// bind_in_settings_text). The UI must be initialised.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace vt::platform
