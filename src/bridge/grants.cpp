#include "bridge/grants.h"

#include "bridge/signature.h"

namespace vt::bridge {
namespace {

enum class Window { Main, QuickAdd, Popup, Other };

Window classify(std::string_view label) {
    if (label == "main") return Window::Main;
    if (label == "quick-add") return Window::QuickAdd;
    if (label.starts_with("win-") && label.size() > 4) {
        for (char c : label.substr(4))
            if (c < '0' || c > '9') return Window::Other;
        return Window::Popup;
    }
    return Window::Other;
}

}  // namespace

bool is_allowed(std::string_view command, std::string_view window_label) {
    const Window window = classify(window_label);
    if (window == Window::Other) return false;

    if (command == "quick_add_submit" || command == "quick_add_hide")
        return window == Window::QuickAdd;
    if (command.starts_with("plugin:event|")) return find_signature(command) != nullptr;
    if (command.starts_with("plugin:")) {
        // The shell's built-ins have grant entries only where the table lists them.
        return find_signature(command) != nullptr && window != Window::QuickAdd;
    }
    // The host's own commands: granted to main and popups. A name that is not a command passes
    // here so that the dispatcher can answer that it was not found.
    return window != Window::QuickAdd || find_signature(command) == nullptr;
}

}  // namespace vt::bridge
