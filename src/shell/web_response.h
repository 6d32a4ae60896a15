#pragma once
// What the program's custom URL schemes answer: a status, headers and a complete body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::shell {

using Header = std::pair<std::string, std::string>;

// The first header of that name (compared case-insensitively, as HTTP names are), or nullptr.
inline const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (const auto& [key, value] : headers) {
        if (key.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < key.size() && same; ++i) same = lower(key[i]) == lower(name[i]);
        if (same) return &value;
    }
    return nullptr;
}

struct WebResponse {
    int status = 200;
    std::vector<Header> headers;  // include "Content-Type"
    std::vector<std::uint8_t> body;

    const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// Decodes %XX escapes of a URL path into the bytes they stand for ("%C3%A9" is the two bytes
// of "é"). '+' stays '+'. Answers nullopt for a '%' not followed by two hex digits.
inline std::optional<std::string> percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (text.size() - i < 3) return std::nullopt;
        const int hi = hex(text[i + 1]);
        const int lo = hex(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace vt::shell
