// URLs come from pages, settings and other programs: parsing never crashes, and what the
// serializer writes parses back to the very same text, alone and against a base.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url.h"

namespace {

void check_round_trip(const vt::core::Url& url) {
    const std::string href = url.href();
    auto again = vt::core::parse_url(href);
    if (!again || again->href() != href) std::abort();
    if (again->pathname() != url.pathname() || again->host_text() != url.host_text() ||
        again->search() != url.search() || again->hash() != url.hash() ||
        again->origin() != url.origin())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vt::core::Url base = *vt::core::parse_url("http://example.org/foo/bar");
    static const vt::core::Url file_base = *vt::core::parse_url("file:///C:/dir/file");
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto url = vt::core::parse_url(input)) check_round_trip(*url);
    if (auto url = vt::core::parse_url(input, &base)) check_round_trip(*url);
    if (auto url = vt::core::parse_url(input, &file_base)) check_round_trip(*url);
    return 0;
}
