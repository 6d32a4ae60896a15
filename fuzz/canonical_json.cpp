// Manifest text from a web server: reading never crashes, and whatever is read has a canonical
// form that reads back to an equal value whose canonical form is the same text.
#include <cstdlib>
#include <string_view>

#include "updates/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = vt::updates::read_json(text);
    if (!value) return 0;
    const std::string canonical = vt::updates::canonical_json(*value);
    const auto again = vt::updates::read_json(canonical);
    if (!again || *again != *value || vt::updates::canonical_json(*again) != canonical)
        std::abort();
    return 0;
}
