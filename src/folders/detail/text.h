#pragma once
// Text rules of Folder access: lossy UTF-8, Unicode lower case and white space (ICU), names of
// new entries, and the headers of raw-body calls.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.h"
#include "core/result.h"
#include "core/text.h"

namespace vt::folders::detail {

inline constexpr std::string_view kNameRefused = "That name cannot be used.";
// The longest name of a new entry, in UTF-8 bytes.
inline constexpr std::size_t kMaxNameBytes = 240;

// `bytes` as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
using core::utf8_lossy;
bool is_valid_utf8(std::string_view bytes);

// Full Unicode lower and upper case (root locale, context-sensitive mappings such as a final
// sigma included). `text` must be valid UTF-8.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The words between runs of Unicode White_Space. Valid UTF-8 only.
std::vector<std::string> split_white_space(std::string_view text);
using core::trim_white_space;
// How many code points `text` holds. Valid UTF-8 only.
std::size_t count_code_points(std::string_view text);

// A raw-body call's header `name` (compared case-insensitively), percent-decoded and read as
// UTF-8 with replacement. Absent when the call lacks it or a byte of its value is neither a tab
// nor printable ASCII.
std::optional<std::string> header_text(const bridge::RawBody& raw, std::string_view name);

// check_entry_name: the trimmed name, or "That name cannot be used." when it is
// empty, "." or "..", holds "/", "\" or NUL, or is longer than 240 bytes.
core::Result<std::string> check_entry_name(std::string_view name);

}  // namespace vt::folders::detail
