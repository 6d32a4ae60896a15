#include "core/base64.h"

#include <array>

namespace vt::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = std::int8_t(i);
    return table;
}
constexpr auto kReverse = make_reverse();

}  // namespace

void base64_encode_to(std::span<const std::uint8_t> bytes, char* out) {
    const std::uint8_t* in = bytes.data();
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, out += 4) {
        const std::uint32_t n = (std::uint32_t{in[i]} << 16) | (in[i + 1] << 8) | in[i + 2];
        out[0] = kAlphabet[(n >> 18) & 63];
        out[1] = kAlphabet[(n >> 12) & 63];
        out[2] = kAlphabet[(n >> 6) & 63];
        out[3] = kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - whole;
    if (rest == 0) return;
    std::uint32_t n = std::uint32_t{in[whole]} << 16;
    if (rest == 2) n |= in[whole + 1] << 8;
    out[0] = kAlphabet[(n >> 18) & 63];
    out[1] = kAlphabet[(n >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out[3] = '=';
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out(base64_length(bytes.size()), '\0');
    base64_encode_to(bytes, out.data());
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = kReverse[c];
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(std::uint8_t(n >> 16));
        if (pad < 2) out.push_back(std::uint8_t(n >> 8));
        if (pad < 1) out.push_back(std::uint8_t(n));
        // Non-canonical encodings (stray low bits before the padding) are refused.
        if (pad == 2 && (v[1] & 15)) return std::nullopt;
        if (pad == 1 && (v[2] & 3)) return std::nullopt;
    }
    return out;
}

}  // namespace vt::core
