#pragma once
// JSON as the host writes it: compact, object keys in insertion order (the order each result
// lists them). Boost.JSON objects keep insertion order and serialize compactly.

#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace vt {
namespace json = boost::json;
}

namespace vt::core {

inline std::string to_json_text(const json::value& v) {
    return json::serialize(v);
}

// Appends `text` as a JSON string in its plainest spelling: the quote, the backslash and the
// control characters escaped (\b \t \n \f \r by name, the others as \u00xx), every other byte
// as it is (so "/" and non-ASCII stay unescaped). Stored files and signed texts depend on it.
inline void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace vt::core
