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

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD: one replacement for each
// maximal subpart, as the Unicode standard and the web's decoder replace them.
std::string utf8_lossy(std::string_view bytes);

// Decodes a stream of UTF-8 arriving in pieces: takes what `pending` holds, answers it as valid
// UTF-8, and leaves in `pending` only an incomplete character at its end that later bytes may
// complete. Bytes that can never be valid become U+FFFD at once, one for each maximal subpart as
// the Unicode standard (and the web's decoder) replaces them, so the text joined over all pieces
// is the same wherever the pieces were cut. With `last`, an incomplete end becomes U+FFFD too.
std::string take_utf8(std::string& pending, bool last);

}  // namespace vt::core
