// Raw requests over real loopback sockets, each row asserting the whole response: what the
// connection does with each kind of outcome of the request reader.

#include <gtest/gtest.h>

#include <string>

#include "endpoint_fixture.h"

namespace vt::mcp::testing {
namespace {

// Placeholders in a row: {port} is the listener's port.
std::string fill(std::string text, std::uint16_t port) {
    const std::string key = "{port}";
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), std::to_string(port));
    }
    return text;
}

std::string echo(std::string_view code, std::string_view body, std::string_view session = "") {
    json::object payload;
    payload["id"] = 0;
    payload["authorization"] = code;
    if (!session.empty()) payload["sessionId"] = session;
    payload["body"] = body;
    return json::serialize(payload);
}

std::string ok_echo(std::string_view code, std::string_view body, std::string_view session = "") {
    const std::string header =
        session.empty() ? std::string() : "Mcp-Session-Id: " + std::string(session) + "\r\n";
    return http("200 OK", echo(code, body, session), header);
}

// A head of exactly `size` bytes before its CR LF CR LF, with a two-byte body.
std::string head_of_size(std::size_t size) {
    std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer VM-a\r\n"
        "Content-Length: 2\r\nX-Fill: ";
    // {port} grows to five digits at most; the test's ports are ephemeral (five digits).
    const std::size_t placeholder_growth = 5 - std::string("{port}").size();
    head.append(size - head.size() - placeholder_growth, 'f');
    return head + "\r\n\r\n{}";
}

const std::string kRefusedWebPage =
    http("403 Forbidden", error_body("Vellumtide answers agents on this computer, not web pages."));
const std::string kMisdirected =
    http("421 Misdirected Request", error_body("Not this listener's address."));
const std::string kTooLarge =
    http("413 Content Too Large", error_body("That request is too large."));
const std::string kNotHttpAnswer = http("400 Bad Request", error_body("Not an HTTP request."));
const std::string kHeadTooLong =
    http("431 Request Header Fields Too Large", error_body("The request's headers are too long."));

// One row per kind of outcome over a real socket: a request delivered and answered, a refusal
// by the checks, a head that is not HTTP, a head too long across reads, the peer closing in the
// head and in the body. Every rule of the reader is in request_test.cpp.
TEST(McpEndpoint, AnswersEachKindOfRawRequestAsWritten) {
    Endpoint endpoint;
    endpoint.echo_requests();
    const auto port = endpoint.start_listening();
    ASSERT_GE(port, 10000);

    struct Row {
        const char* name;
        std::string request;
        std::string expected;
        bool end_sending = false;
    };
    const std::string h = "Host: 127.0.0.1:{port}\r\n";
    const std::string auth = "Authorization: Bearer VM-a\r\n";
    const Row rows[] = {
        {"plain", "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"usable session id",
         "POST /mcp HTTP/1.1\r\n" + h + auth +
             "Mcp-Session-Id: abc_DEF-9\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}", "abc_DEF-9")},
        {"bytes after the body ignored",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}POST /mcp",
         ok_echo("VM-a", "{}")},
        {"another port in the host",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:80\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kMisdirected},
        {"origin null",
         "POST /mcp HTTP/1.1\r\n" + h + "Origin: null\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kRefusedWebPage},
        {"1000001 refused before the body",
         "POST /mcp HTTP/1.1\r\n" + h + "Content-Length: 1000001\r\n\r\n", kTooLarge},
        {"two hosts", "POST /mcp HTTP/1.1\r\n" + h + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttpAnswer},
        {"head of 16384 bytes", head_of_size(16384), ok_echo("VM-a", "{}")},
        {"head of 16385 bytes", head_of_size(16385), kHeadTooLong},
        {"endless head", "POST /mcp HTTP/1.1\r\n" + std::string(40000, 'x'), kHeadTooLong, true},
        {"closed inside the head", "POST /mcp HTTP/1.1\r\n" + h,
         http("400 Bad Request", error_body("The connection closed.")), true},
        {"body one byte short", "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 3\r\n\r\n{}",
         http("400 Bad Request", error_body("The body ended short.")), true},
        {"body not UTF-8",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n\xED\xA0",
         http("400 Bad Request", error_body("The body is not text."))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(exchange(port, fill(row.request, port), row.end_sending), row.expected);
    }
}

TEST(McpEndpoint, TakesAFullSizeBodyWhole) {
    Endpoint endpoint;
    endpoint.echo_requests();
    const auto port = endpoint.start_listening();
    const std::string body(1000000, 'b');
    EXPECT_EQ(exchange(port, post(port, body), false), ok_echo("VM-test", body));
}

TEST(McpEndpoint, RequestPayloadKeysInOrder) {
    Endpoint endpoint;
    endpoint.echo_requests();
    const auto port = endpoint.start_listening();
    exchange(port, post(port, "{\"a\":1}"), false);
    exchange(port, post(port, "[]", "Mcp-Session-Id: s-1\r\n"), false);
    const auto seen = endpoint.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(json::serialize(seen[0]), R"({"id":1,"authorization":"VM-test","body":"{\"a\":1}"})");
    EXPECT_EQ(json::serialize(seen[1]),
              R"({"id":2,"authorization":"VM-test","sessionId":"s-1","body":"[]"})");
}

TEST(McpEndpoint, PeersOutsideLoopbackAreNotAnswered) {
    namespace ip = boost::asio::ip;
    struct Row {
        const char* address;
        bool loopback;
    };
    const Row rows[] = {{"127.0.0.1", true},         {"127.255.0.9", true}, {"::1", true},
                        {"10.0.0.1", false},         {"128.0.0.1", false},  {"0.0.0.0", false},
                        {"::ffff:127.0.0.1", false}, {"fe80::1", false},    {"::", false}};
    for (const auto& row : rows) {
        EXPECT_EQ(is_loopback_peer(ip::make_address(row.address)), row.loopback) << row.address;
    }
}

}  // namespace
}  // namespace vt::mcp::testing
