// Shortcut texts as web apps write them, and the keys they grab.

#include <gtest/gtest.h>

#include "platform/global_shortcut.h"

namespace vt::platform {
namespace {

std::string describe(std::string_view text) {
    auto parsed = parse_accelerator(text);
    if (!parsed) return "ERR " + parsed.error().text;
    std::string out;
    if (parsed->modifiers & Accelerator::Control) out += "Control+";
    if (parsed->modifiers & Accelerator::Alt) out += "Alt+";
    if (parsed->modifiers & Accelerator::Shift) out += "Shift+";
    if (parsed->modifiers & Accelerator::Super) out += "Super+";
    return out + parsed->key;
}

TEST(Accelerator, ParsesTheTextsWebAppsUse) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"CommandOrControl+Shift+Space", "Control+Shift+space"},
        {"Ctrl+Alt+K", "Control+Alt+k"},
        {"Alt+Space", "Alt+space"},
        {"Super+F5", "Super+F5"},
        {"cmdorctrl+shift+a", "Control+Shift+a"},
        {"Command+1", "Control+1"},
        {"Cmd+Option+Z", "Control+Alt+z"},
        {"CONTROL+meta+F24", "Control+Super+F24"},
        {"Shift+F1", "Shift+F1"},
        {"Ctrl+F12", "Control+F12"},
        {"F5", "F5"},
        {"Ctrl + Shift + Q", "Control+Shift+q"},
        {"Alt+Enter", "Alt+Return"},
        {"Alt+Return", "Alt+Return"},
        {"Ctrl+Tab", "Control+Tab"},
        {"Ctrl+Esc", "Control+Escape"},
        {"Ctrl+Escape", "Control+Escape"},
        {"Ctrl+Backspace", "Control+BackSpace"},
        {"Ctrl+Delete", "Control+Delete"},
        {"Ctrl+Insert", "Control+Insert"},
        {"Ctrl+Home", "Control+Home"},
        {"Ctrl+End", "Control+End"},
        {"Ctrl+PageUp", "Control+Page_Up"},
        {"Ctrl+PageDown", "Control+Page_Down"},
        {"Ctrl+Up", "Control+Up"},
        {"Ctrl+Down", "Control+Down"},
        {"Ctrl+Left", "Control+Left"},
        {"Ctrl+Right", "Control+Right"},
        {"Ctrl+Plus", "Control+plus"},
        {"Ctrl+Minus", "Control+minus"},
        {"Ctrl+Comma", "Control+comma"},
        {"Ctrl+Period", "Control+period"},
        {"Ctrl+Slash", "Control+slash"},
        {"Ctrl+Semicolon", "Control+semicolon"},
        {"Ctrl+Quote", "Control+apostrophe"},
        {"Ctrl+Backquote", "Control+grave"},
        {"Ctrl+Backslash", "Control+backslash"},
        {"Ctrl+BracketLeft", "Control+bracketleft"},
        {"Ctrl+BracketRight", "Control+bracketright"},
        {"Ctrl+Equal", "Control+equal"},
        // Hostile and broken texts.
        {"", "ERR a name is missing between the + signs"},
        {"Ctrl++", "ERR a name is missing between the + signs"},
        {"Ctrl+", "ERR a name is missing between the + signs"},
        {"+K", "ERR a name is missing between the + signs"},
        {"Ctrl+Shift", "ERR no key after the modifiers"},
        {"Ctrl+K+J", "ERR nothing may follow the key"},
        {"K+Ctrl", "ERR nothing may follow the key"},
        {"Ctrl+Control+K", "ERR the modifier Control is given twice"},
        {"Ctrl+Cmd+K", "ERR the modifier Cmd is given twice"},
        {"Ctrl+F0", "ERR unknown key name F0"},
        {"Ctrl+F25", "ERR unknown key name F25"},
        {"Ctrl+F05", "ERR unknown key name F05"},
        {"Ctrl+Hyper", "ERR unknown key name Hyper"},
        {"Ctrl+é", "ERR unknown key name é"},
        {"Ctrl+<Shift>k", "ERR unknown key name <Shift>k"},
        {"Ctrl+space\n", "ERR unknown key name space\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vt::platform
