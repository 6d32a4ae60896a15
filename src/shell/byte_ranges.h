#pragma once
// Byte ranges of the Range request header, for the local-file scheme.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vt::shell {

// One satisfiable byte range, both ends inclusive, within the file.
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const ByteRange&) const = default;
};

// Parses a Range header value for a representation of `size` bytes (RFC 9110, section 14.1):
// "bytes=" then a comma-separated list of "a-b", "a-" or "-n", with optional spaces around the
// commas; the unit is case-insensitive. Answers nullopt when the value is not a valid bytes
// range set (the header is then ignored), otherwise the satisfiable ranges in the order given,
// clipped to the end of the representation; empty when none is satisfiable.
std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size);

}  // namespace vt::shell
