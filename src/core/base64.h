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
inline std::string base64_encode(std::string_view text) {
    return base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Strict decoding: the standard alphabet, padding required, no white space.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace vt::core
