#pragma once
// Which windows may call which commands. Labels are patterns: "main", "quick-add" and "win-*"
// (every popup window). A command without an entry is refused from every window.

#include <string>
#include <string_view>

namespace vt::bridge {

bool is_allowed(std::string_view command, std::string_view window_label);

inline std::string acl_refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace vt::bridge
