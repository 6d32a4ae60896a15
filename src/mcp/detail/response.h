#pragma once
// The one response a connection writes, and the error answers of the endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::mcp {

// JSON-RPC error code of every error answer the endpoint makes itself.
inline constexpr int kErrorCode = -32001;

struct Response {
    std::uint16_t status = 500;
    std::string body;
    std::optional<std::string> session;

    bool operator==(const Response&) const = default;
};

// A JSON-RPC 2.0 error object with id null, keys in the order error, id, jsonrpc.
Response error_answer(std::uint16_t status, std::string_view message);

// "OK", "Accepted"... and "Error" for any code without a phrase of its own.
std::string_view reason_phrase(std::uint16_t status);

// The whole response: head and body. Codes outside 200 to 599 go out as 500; a session id
// that is not 1 to 128 bytes of letters, digits, '-' and '_' is left out.
std::string write_response(const Response& answer);

}  // namespace vt::mcp
