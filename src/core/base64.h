#pragma once
// Standard Base64 (RFC 4648) with "=" padding, the form of every byte payload inside JSON.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::core {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// The length of the encoding of `size` bytes, and the encoding written to `out`, which must have
// room for that many characters (for callers that own the text's storage, as a JSON string).
constexpr std::size_t base64_length(std::size_t size) {
    return (size + 2) / 3 * 4;
}
void base64_encode_to(std::span<const std::uint8_t> bytes, char* out);
inline std::string base64_encode(std::string_view text) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Strict decoding: the standard alphabet, padding required, no white space.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vt::core
