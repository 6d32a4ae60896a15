// Shortcut texts as web apps write them, and the keys they grab.

#include <gtest/gtest.h>

#include "platform/global_shortcut.h"

namespace vt::platform {
namespace {

// Parses shortcut texts with parse_accelerator and checks the result in three forms: a readable
// line, a GNOME binding and a portal trigger. This function makes the readable line, turning a
// failure into "ERR " and its message, so that good and broken texts can share one table. The
// second test hands one parsed value to both writers, and the last checks the advice given where
// no shortcut can be set.
std::string describe(std::string_view text) {
    auto parsed = parse_accelerator(text);
    if (!parsed) return "ERR " + parsed.error().text;
    std::string out;
    // modifiers is a set of bits, so the order typed is lost and the names come out in the fixed
    // order Control, Alt, Shift, Super. Expected texts must follow that order.
    if (parsed->modifiers & Accelerator::Control) out += "Control+";
    if (parsed->modifiers & Accelerator::Alt) out += "Alt+";
    if (parsed->modifiers & Accelerator::Shift) out += "Shift+";
    if (parsed->modifiers & Accelerator::Super) out += "Super+";
    // The key is printed as the parser stored it, which need not be as typed: K becomes k and
    // Enter becomes Return.
    return out + parsed->key;
}

TEST(Accelerator, ParsesTheTextsWebAppsUse) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Names match in any case, and several share one modifier: Command, Cmd and CommandOrControl
    // all give Control. That is why Ctrl+Cmd+K counts as a modifier given twice, and the error
    // quotes the second name as typed. Spaces around a + are dropped, but a line break after the
    // key is not. The key comes last, so K+Ctrl fails at Ctrl. F1 and F24 are accepted; F0, F25
    // and F05 are not. The plus key has to be written Plus, because Ctrl++ reads as a missing
    // name.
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

// The same shortcut in GNOME's keyboard settings (what its custom keybindings store) and as a
// desktop portal's preferred trigger.
TEST(Accelerator, WritesGnomeBindingsAndPortalTriggers) {
    struct Case {
        const char* text;
        const char* gnome;
        const char* portal;
    };
    // Both forms use the same key name and order of modifiers and differ in how they write the
    // modifiers: Super is <Super> for GNOME but LOGO for the portal, so Meta+Option+1 gives
    // <Alt><Super>1 and ALT+LOGO+1.
    const Case cases[] = {
        {"Ctrl+Alt+Space", "<Control><Alt>space", "CTRL+ALT+space"},
        {"CommandOrControl+Shift+Space", "<Control><Shift>space", "CTRL+SHIFT+space"},
        // The modifiers in one order whatever order the text gives them in.
        {"Shift+Alt+Ctrl+K", "<Control><Alt><Shift>k", "CTRL+ALT+SHIFT+k"},
        {"Super+F5", "<Super>F5", "LOGO+F5"},
        {"Meta+Option+1", "<Alt><Super>1", "ALT+LOGO+1"},
        {"F12", "F12", "F12"},
        {"Ctrl+PageDown", "<Control>Page_Down", "CTRL+Page_Down"},
        {"Alt+Enter", "<Alt>Return", "ALT+Return"},
        {"Ctrl+Quote", "<Control>apostrophe", "CTRL+apostrophe"},
        {"Ctrl+Backquote", "<Control>grave", "CTRL+grave"},
        {"Ctrl+Shift+BracketLeft", "<Control><Shift>bracketleft", "CTRL+SHIFT+bracketleft"},
        {"ctrl+alt+DELETE", "<Control><Alt>Delete", "CTRL+ALT+Delete"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // ASSERT rather than EXPECT, because the lines below dereference parsed, which holds no
        // accelerator after a failure.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(gnome_binding_text(*parsed), c.gnome) << c.text;
        EXPECT_EQ(portal_trigger_text(*parsed), c.portal) << c.text;
    }
}

TEST(Accelerator, ADesktopWithoutShortcutsNamesTheCommandToBind) {
    EXPECT_EQ(bind_in_settings_text("/usr/bin/vellumtide --quick-add"),
              "this desktop lets no program set a system-wide shortcut: in your desktop\u2019s "
              "keyboard settings, add a custom shortcut with these keys that runs the command "
              "/usr/bin/vellumtide --quick-add");
}

}  // namespace
}  // namespace vt::platform
