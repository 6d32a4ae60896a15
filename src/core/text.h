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

// Unicode's White_Space property: what "blank" means for names and codes typed by people.
bool is_unicode_white_space(char32_t c);
// The code point that starts at `at` in valid UTF-8, and where the next one starts.
char32_t next_code_point(std::string_view text, std::size_t& at);
// White_Space removed from both ends of valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace vt::core
