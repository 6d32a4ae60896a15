/*
 * Checks that menu_entry_text writes a program's path into a desktop entry with the right quoting,
 * and that menu_entry_program reads the same path back. Entries that differ from the written form
 * in any of the listed ways must give no program.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace vt::platform {
namespace {

// Adds " %u" after exec itself, so callers pass only the command before it.
std::string entry_with_exec(const std::string& exec) {
    return "[Desktop Entry]\nType=Application\nName=Vellumtide\n"
           "Comment=Your notes, folders and local models in one place\nExec=" +
           exec +
           " %u\nIcon=app.tembrix.vellumtide\nTerminal=false\nCategories=Office;Utility;\n"
           "MimeType=x-scheme-handler/vellumtide;\nStartupWMClass=Vellumtide\n";
}

// Both entries write the program the same way; the autostart entry's own test covers its text.
TEST(MenuEntry, QuotesTheProgramAndReadsItBack) {
    // Two layers of escaping add up: quoting turns " into \", and the entry's own string escaping
    // doubles that backslash. A single backslash in a path therefore ends up as four. A percent
    // sign is doubled so that it does not start a field code. On the right, \n is two characters,
    // because the literals are raw.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/vellumtide", R"("/usr/bin/vellumtide")"},
        {"/opt/Vellum tide/vellumtide", R"("/opt/Vellum tide/vellumtide")"},
        {"/home/a/\"q\"/vt", R"("/home/a/\\"q\\"/vt")"},
        {"/home/$USER/`id`/vt", R"("/home/\\$USER/\\`id\\`/vt")"},
        {"/home/a\\b/vt", R"("/home/a\\\\b/vt")"},
        {"/home/100%u/vt", R"("/home/100%%u/vt")"},
        // A line break in a folder's name must not start a key of its own.
        {"/tmp/a\nExec=/bin/sh -c evil\n/vt", R"("/tmp/a\nExec=/bin/sh -c evil\n/vt")"},
        {"/tmp/a\tb\r/vt", R"("/tmp/a\tb\r/vt")"},
    };
    for (const auto& [program, exec] : cases) {
        SCOPED_TRACE(program);
        const std::string text = menu_entry_text(program);
        EXPECT_EQ(text, entry_with_exec(exec));
        EXPECT_EQ(menu_entry_program(text), std::filesystem::path(program));
    }
}

TEST(MenuEntry, AnEntrySomeoneChangedIsNotOurs) {
    const std::string ours = menu_entry_text("/opt/vellumtide/vellumtide");
    // Even small differences count, such as a missing last line break, a comment on top or an
    // unquoted path.
    const std::string changed[] = {
        // What docs/shortcuts.md suggests for Wayland sessions.
        entry_with_exec(R"(env GDK_BACKEND=x11 "/opt/vellumtide/vellumtide")"),
        entry_with_exec(R"("/opt/vellumtide/vellumtide" --background)"),
        entry_with_exec(R"(/opt/vellumtide/vellumtide)"),
        entry_with_exec(R"("/opt/vellumtide/vellumtide\")"),
        entry_with_exec(R"("/opt/vellumtide/vellumtide%")"),
        entry_with_exec(R"("/opt/vellumtide/vellumtide\q")"),
        ours + "NoDisplay=true\n",
        ours.substr(0, ours.size() - 1),
        "# mine\n" + ours,
        [&] {
            std::string s = ours;
            // 15 is the length of "Name=Vellumtide". If that text were gone, find would return
            // npos and replace would throw.
            s.replace(s.find("Name=Vellumtide"), 15, "Name=Vellum");
            return s;
        }(),
        "",
        "[Desktop Entry]\nExec=\"/opt/vellumtide/vellumtide\" %u\n",
    };
    for (const auto& text : changed) EXPECT_EQ(menu_entry_program(text), std::nullopt) << text;
}

}  // namespace
}  // namespace vt::platform
