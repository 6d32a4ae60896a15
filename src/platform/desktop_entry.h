#pragma once
// The desktop entries this program writes (the freedesktop.org format): its entry in the
// application menu and its autostart entry. Pure text, any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform {

// One argument of an Exec key: always quoted, with the characters that stay special inside
// quotes escaped, then '%' doubled (field codes) and the string escapes of the whole value
// (backslash, newline, tab, carriage return) applied last, because a reader undoes them first.
std::string desktop_exec_argument(std::string_view arg);

// The menu entry for `program`, which also makes it a handler of the deep-link scheme.
std::string menu_entry_text(const std::filesystem::path& program);

// The program a menu entry starts, when `text` is exactly what menu_entry_text writes for it:
// an entry this program wrote and no one has changed since. Nothing for any other text.
std::optional<std::filesystem::path> menu_entry_program(std::string_view text);

}  // namespace vt::platform
