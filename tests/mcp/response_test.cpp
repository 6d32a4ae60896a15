// The response writer's exact bytes.

#include <gtest/gtest.h>

#include "mcp/detail/response.h"

namespace vt::mcp {
namespace {

// Compares whole outputs with text written by hand: the bytes of write_response, the phrases of
// reason_phrase and the Response that error_answer builds. The cases share no state, so their
// order does not matter.
TEST(McpResponse, WritesTheExactHead) {
    const std::string session129(129, 's');
    struct Row {
        Response answer;
        const char* expected;
    };
    // Statuses 199 and 700 go out as 500, while 599 keeps its number. Content-Type appears only
    // with a body, and Allow only with 405. The session ids "a b", the empty one and the one of
    // 129 bytes are left out, and the answer is still written.
    const Row rows[] = {
        {{200, "{}", "abc-_9"},
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nMcp-Session-Id: abc-_9\r\n\r\n{}"},
        {{202, "", std::nullopt},
         "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n"},
        {{204, "", std::nullopt},
         "HTTP/1.1 204 Error\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n"},
        {{700, "x", std::nullopt},
         "HTTP/1.1 500 Error\r\nContent-Length: 1\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nContent-Type: application/json\r\n\r\nx"},
        {{199, "", std::nullopt},
         "HTTP/1.1 500 Error\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n"},
        {{599, "", "a b"},
         "HTTP/1.1 599 Error\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n"},
        {{405, "", session129},
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\nAllow: POST\r\n\r\n"},
        {{504, "", ""},
         "HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
         "Connection: close\r\n\r\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(write_response(row.answer), row.expected) << row.answer.status;
    }
    // A status without a phrase of its own, such as 201, gets "Error", and so does 500.
    const std::pair<std::uint16_t, const char*> phrases[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {421, "Misdirected Request"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"},
        {500, "Error"},
        {201, "Error"}};
    for (const auto& [status, phrase] : phrases) EXPECT_EQ(reason_phrase(status), phrase);
}

TEST(McpResponse, ErrorAnswerBody) {
    // The raw string shows the JSON as sent, with the message's quotes escaped. Comparing the
    // whole Response also checks that no session is set.
    EXPECT_EQ(
        error_answer(429, "Too \"many\"."),
        (Response{
            429, R"({"error":{"code":-32001,"message":"Too \"many\"."},"id":null,"jsonrpc":"2.0"})",
            std::nullopt}));
}

}  // namespace
}  // namespace vt::mcp
