#pragma once
// The endpoint's answers as bytes on the wire, written out by hand from the protocol so that
// tests compare against text, not against the code that makes it.

#include <string>
#include <string_view>

namespace vt::mcp::testing {

// The response head and body as the endpoint writes them.
inline std::string http(std::string_view status_line, std::string_view body,
                        std::string_view more_headers = "") {
    std::string out = "HTTP/1.1 " + std::string(status_line) +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (!body.empty()) out += "Content-Type: application/json\r\n";
    out += more_headers;
    out += "\r\n";
    out += body;
    return out;
}

inline std::string error_body(std::string_view message) {
    return R"({"error":{"code":-32001,"message":")" + std::string(message) +
           R"("},"id":null,"jsonrpc":"2.0"})";
}

}  // namespace vt::mcp::testing
