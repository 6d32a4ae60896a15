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

// The display's shortcut service. UI thread only; handlers run on the UI thread, on key press
// (never on release).
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Grabs the shortcut `text` for the whole display. Fails with the reason when the text does
    // not parse, when the display has no such service, or when another program holds the key.
    virtual core::Result<void> add(const std::string& text, std::function<void()> on_press) = 0;
    // Releases a shortcut added with the same text; one not added is ignored.
    virtual void remove(const std::string& text) = 0;
};

// The display's service (on Linux, key grabs on the X11 display). The UI must be initialised.
std::unique_ptr<GlobalShortcuts> make_global_shortcuts();

}  // namespace vt::platform
