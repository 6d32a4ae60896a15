// Parsing shortcut texts, and writing them in the syntax of other shortcut services; portable,
// shared by every platform's shortcut service.

#include <array>
#include <optional>
#include <utility>

#include "core/text.h"
#include "platform/global_shortcut.h"

namespace vt::platform {
namespace {

struct Name {
    std::string_view text;
    std::string_view keysym;
};

// Named keys; letters, digits and F1 to F24 are handled apart.
constexpr std::array kKeys = {
    Name{"space", "space"},
    Name{"enter", "Return"},
    Name{"return", "Return"},
    Name{"tab", "Tab"},
    Name{"escape", "Escape"},
    Name{"esc", "Escape"},
    Name{"backspace", "BackSpace"},
    Name{"delete", "Delete"},
    Name{"insert", "Insert"},
    Name{"home", "Home"},
    Name{"end", "End"},
    Name{"pageup", "Page_Up"},
    Name{"pagedown", "Page_Down"},
    Name{"up", "Up"},
    Name{"down", "Down"},
    Name{"left", "Left"},
    Name{"right", "Right"},
    Name{"plus", "plus"},
    Name{"minus", "minus"},
    Name{"comma", "comma"},
    Name{"period", "period"},
    Name{"slash", "slash"},
    Name{"semicolon", "semicolon"},
    Name{"quote", "apostrophe"},
    Name{"backquote", "grave"},
    Name{"backslash", "backslash"},
    Name{"bracketleft", "bracketleft"},
    Name{"bracketright", "bracketright"},
    Name{"equal", "equal"},
};

// The modifier a name stands for, or 0. Command and its kin mean Control here, as web apps
// that say "CommandOrControl" mean Control off the Mac.
unsigned modifier_of(std::string_view lower) {
    using M = Accelerator::Modifier;
    constexpr std::array<std::pair<std::string_view, unsigned>, 11> kModifiers = {{
        {"ctrl", M::Control},
        {"control", M::Control},
        {"commandorcontrol", M::Control},
        {"cmdorctrl", M::Control},
        {"command", M::Control},
        {"cmd", M::Control},
        {"alt", M::Alt},
        {"option", M::Alt},
        {"shift", M::Shift},
        {"super", M::Super},
        {"meta", M::Super},
    }};
    for (const auto& [name, mod] : kModifiers)
        if (name == lower) return mod;
    return 0;
}

std::optional<std::string> keysym_of(std::string_view lower) {
    if (lower.size() == 1 &&
        ((lower[0] >= 'a' && lower[0] <= 'z') || (lower[0] >= '0' && lower[0] <= '9')))
        return std::string(lower);
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' && lower[1] >= '1' &&
        lower[1] <= '9') {
        int n = 0;
        for (char c : lower.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    for (const auto& key : kKeys)
        if (key.text == lower) return std::string(key.keysym);
    return std::nullopt;
}

}  // namespace

core::Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    bool have_key = false;
    std::size_t at = 0;
    while (true) {
        const std::size_t plus = text.find('+', at);
        const std::string_view part =
            text.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at);
        const std::string lower = core::ascii_lower(core::trim_ows(part));
        if (lower.empty()) return core::fail("a name is missing between the + signs");
        if (have_key) return core::fail("nothing may follow the key");
        if (const unsigned mod = modifier_of(lower)) {
            if (out.modifiers & mod)
                return core::fail("the modifier " + std::string(core::trim_ows(part)) +
                                  " is given twice");
            out.modifiers |= mod;
        } else if (auto key = keysym_of(lower)) {
            out.key = std::move(*key);
            have_key = true;
        } else {
            return core::fail("unknown key name " + std::string(core::trim_ows(part)));
        }
        if (plus == std::string_view::npos) break;
        at = plus + 1;
    }
    if (!have_key) return core::fail("no key after the modifiers");
    return out;
}

std::string gnome_binding_text(const Accelerator& a) {
    std::string out;
    if (a.modifiers & Accelerator::Control) out += "<Control>";
    if (a.modifiers & Accelerator::Alt) out += "<Alt>";
    if (a.modifiers & Accelerator::Shift) out += "<Shift>";
    if (a.modifiers & Accelerator::Super) out += "<Super>";
    return out + a.key;
}

std::string portal_trigger_text(const Accelerator& a) {
    std::string out;
    if (a.modifiers & Accelerator::Control) out += "CTRL+";
    if (a.modifiers & Accelerator::Alt) out += "ALT+";
    if (a.modifiers & Accelerator::Shift) out += "SHIFT+";
    if (a.modifiers & Accelerator::Super) out += "LOGO+";
    return out + a.key;
}

std::string bind_in_settings_text(std::string_view command) {
    return "this desktop lets no program set a system-wide shortcut: in your desktop\u2019s "
           "keyboard settings, add a custom shortcut with these keys that runs the command " +
           std::string(command);
}

}  // namespace vt::platform
