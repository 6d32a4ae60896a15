/*
 * Turns the text of a Range header into inclusive byte ranges that fit a file of a given size. One
 * pass walks the comma-separated list, and a malformed element rejects the whole header. An
 * element that is well formed but lies past the end is dropped, so nullopt (ignore the header) and
 * an empty list (nothing satisfiable) stay distinct.
 */
#include "shell/byte_ranges.h"

#include <algorithm>
#include <limits>

#include "core/text.h"

namespace vt::shell {
namespace {

// 1*DIGIT, saturating at the largest value: a position past any file is simply past its end.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        // The bound is tested before multiplying, because v * 10 + d could wrap. Once v is kMax,
        // further digits keep it there.
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    return v;
}

}  // namespace

std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
    header = core::trim_ows(header);
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !core::iequals(header.substr(0, eq), "bytes")) {
        return std::nullopt;
    }
    std::string_view set = header.substr(eq + 1);
    std::vector<ByteRange> ranges;
    bool any_spec = false;
    while (true) {
        const auto comma = set.find(',');
        const std::string_view range_spec = core::trim_ows(set.substr(0, comma));
        if (!range_spec.empty()) {  // empty list elements are allowed and skipped
            any_spec = true;
            const auto dash = range_spec.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            const std::string_view a = range_spec.substr(0, dash);
            const std::string_view b = range_spec.substr(dash + 1);
            if (a.empty()) {  // suffix: the last n bytes
                const auto n = parse_digits(b);
                if (!n) return std::nullopt;
                // With size 1000, "-200" gives 800-999 and "-5000" gives 0-999. "-0" adds no range
                // but still counts as a valid element.
                if (*n > 0 && size > 0) ranges.push_back({size - std::min(*n, size), size - 1});
            } else {
                const auto first = parse_digits(a);
                if (!first) return std::nullopt;
                std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
                if (!b.empty()) {
                    const auto parsed = parse_digits(b);
                    if (!parsed || *parsed < *first) return std::nullopt;
                    last = *parsed;
                }
                // first < size implies size is at least 1, so size - 1 cannot wrap.
                if (*first < size) ranges.push_back({*first, std::min(last, size - 1)});
            }
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (!any_spec) return std::nullopt;
    return ranges;
}

}  // namespace vt::shell
