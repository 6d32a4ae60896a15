#pragma once
// Reading and checking one agent request: the head parser, the checks in their fixed order and
// the body rules. Pure code, no sockets: the connection task feeds it what it reads, so every
// rule can be tested and fuzzed byte for byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/detail/response.h"

namespace vt::mcp {

inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kBodyLimit = 1000000;
inline constexpr std::size_t kCodeLimit = 200;
inline constexpr std::size_t kSessionIdLimit = 128;

inline constexpr std::string_view kNotHttp = "Not an HTTP request.";
inline constexpr std::string_view kConnectionClosed = "The connection closed.";
inline constexpr std::string_view kTooLate = "The request did not arrive in time.";
inline constexpr std::string_view kHeadTooLong = "The request's headers are too long.";
inline constexpr std::string_view kBodyShort = "The body ended short.";
inline constexpr std::string_view kBodyNotText = "The body is not text.";

// What the head parser keeps of a request head.
struct RequestHead {
    std::string method;
    std::string target;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> authorization;
    std::optional<std::string> session;
    std::optional<std::uint64_t> content_length;
    bool transfer_encoding = false;
};

// A request that passed every check and arrived whole.
struct Request {
    std::string code;                    // the agent's code, 1 to 200 bytes
    std::optional<std::string> session;  // only a usable session id
    std::string body;                    // exactly content-length bytes of UTF-8
};

bool is_utf8(std::string_view bytes);
// 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
bool is_usable_session_id(std::string_view id);

// The head (the bytes before the first CR LF CR LF); nullopt means "Not an HTTP request.".
std::optional<RequestHead> parse_head(std::string_view head);

// The eight checks in order; the first that fails gives its error answer. On success, the
// agent's code.
std::variant<std::string, Response> check_request(const RequestHead& head, std::uint16_t port);

// One connection's request, fed as it arrives. Not thread-safe; one per connection.
class RequestReader {
public:
    struct NeedMore {};
    using Step = std::variant<NeedMore, Response, Request>;

    explicit RequestReader(std::uint16_t port) : port_(port) { buffer_.reserve(4096); }

    // One chunk of at most kReadChunk bytes.
    Step feed(std::string_view chunk);
    // The peer ended the stream (a read of 0 bytes).
    Step end_of_stream() const;
    Step read_error() const;
    Step deadline_passed() const;

private:
    Step on_head(std::size_t head_end);
    Step body_step();

    std::uint16_t port_;
    bool in_body_ = false;
    std::size_t searched_ = 0;  // the head search resumes here
    std::string buffer_;        // the head so far, then the body so far
    std::string code_;
    std::optional<std::string> session_;
    std::size_t content_length_ = 0;
};

}  // namespace vt::mcp
