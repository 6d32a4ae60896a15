// Base64 payloads come from the web page: decoding never crashes, and whatever decodes encodes
// back to the very same text (one canonical form), while encoding always decodes back.
#include <cstdlib>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = vt::core::base64_decode(text)) {
        if (vt::core::base64_encode(*bytes) != text) std::abort();
    }
    const std::string encoded = vt::core::base64_encode(std::span(data, size));
    auto back = vt::core::base64_decode(encoded);
    if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data))
        std::abort();
    return 0;
}
