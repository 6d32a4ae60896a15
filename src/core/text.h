#pragma once
// ASCII text helpers for protocol texts (HTTP header names, tokens, units), where case and
// white space follow ASCII rules whatever the locale.

#include <string>
#include <string_view>

namespace vt::core {

// Equal when the texts differ only in the case of ASCII letters; other bytes compare exactly.
bool iequals(std::string_view a, std::string_view b);

// The text with ASCII capitals made lower case; every other byte is kept.
std::string ascii_lower(std::string_view text);

// HTTP's optional white space (spaces and horizontal tabs) removed from both ends.
std::string_view trim_ows(std::string_view text);

}  // namespace vt::core
