// Raw requests over real loopback sockets: every rule of the request reader and its checks,
// each row asserting the whole response.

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
const std::string kNotFound = http("404 Not Found", error_body("The address is /mcp."));
const std::string kNotPost =
    http("405 Method Not Allowed", error_body("Send each message by POST."), "Allow: POST\r\n");
const std::string kNoLength =
    http("411 Length Required", error_body("Send the body with its length."));
const std::string kTooLarge =
    http("413 Content Too Large", error_body("That request is too large."));
const std::string kNoCode =
    http("401 Unauthorized", error_body("Add the agent's VM- code as Authorization: Bearer."));
const std::string kNotHttpAnswer = http("400 Bad Request", error_body("Not an HTTP request."));

TEST(McpEndpoint, AnswersEveryRawRequestAsWritten) {
    Endpoint endpoint;
    endpoint.echo_requests();
    const auto port = endpoint.start_listening();
    ASSERT_GE(port, 10000);

    const std::string code201(201, 'c');
    const std::string code200(200, 'c');
    const std::string session129(129, 's');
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
        {"HTTP/1.0, names in any case",
         "POST /mcp HTTP/1.0\r\nHOST: 127.0.0.1:{port}\r\n"
         "AUTHORIZATION: Bearer VM-a\r\ncontent-LENGTH: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"LOCALHOST",
         "POST /mcp HTTP/1.1\r\nHost: LOCALHOST:{port}\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"[::1]",
         "POST /mcp HTTP/1.1\r\nHost: [::1]:{port}\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"host trimmed of Unicode space",
         "POST /mcp HTTP/1.1\r\nHost: \xC2\xA0 127.0.0.1:{port}"
         "\xE3\x80\x80\r\n" +
             auth + "Content-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"localhost without port",
         "POST /mcp HTTP/1.1\r\nHost: localhost\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kMisdirected},
        {"port 80",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:80\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kMisdirected},
        {"lookalike host",
         "POST /mcp HTTP/1.1\r\nHost: localhost.evil.com:{port}\r\n" + auth +
             "Content-Length: 2\r\n\r\n{}",
         kMisdirected},
        {"no host", "POST /mcp HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n{}", kMisdirected},
        {"origin null",
         "POST /mcp HTTP/1.1\r\n" + h + "Origin: null\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kRefusedWebPage},
        {"empty origin before everything else", "GET /x HTTP/1.1\r\nOrigin:\r\n\r\n",
         kRefusedWebPage},
        {"query passes", "POST /mcp?x=1 HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"trailing slash", "POST /mcp/ HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotFound},
        {"capitals", "POST /MCP HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotFound},
        {"GET", "GET /mcp HTTP/1.1\r\n" + h + "\r\n", kNotPost},
        {"lower-case post", "post /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotPost},
        {"chunked with a length",
         "POST /mcp HTTP/1.1\r\n" + h + auth +
             "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}",
         kNoLength},
        {"no length", "POST /mcp HTTP/1.1\r\n" + h + auth + "\r\n", kNoLength},
        {"1000000 passes the size check",
         "POST /mcp HTTP/1.1\r\n" + h + "Content-Length: 1000000\r\n\r\n", kNoCode},
        {"1000001 refused before the code",
         "POST /mcp HTTP/1.1\r\n" + h + "Content-Length: 1000001\r\n\r\n", kTooLarge},
        {"Bearer, spaces around the code",
         "POST /mcp HTTP/1.1\r\n" + h +
             "Authorization: Bearer   VM-x  \r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-x", "{}")},
        {"bearer",
         "POST /mcp HTTP/1.1\r\n" + h + "Authorization: bearer VM-x\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-x", "{}")},
        {"BEARER",
         "POST /mcp HTTP/1.1\r\n" + h + "Authorization: BEARER VM-x\r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"Bearer alone",
         "POST /mcp HTTP/1.1\r\n" + h + "Authorization: Bearer \r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"Bearer and a tab",
         "POST /mcp HTTP/1.1\r\n" + h +
             "Authorization: Bearer\tVM-x\r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"Basic",
         "POST /mcp HTTP/1.1\r\n" + h +
             "Authorization: Basic dm06eA==\r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"no authorization", "POST /mcp HTTP/1.1\r\n" + h + "Content-Length: 2\r\n\r\n{}", kNoCode},
        {"code of 200 bytes",
         "POST /mcp HTTP/1.1\r\n" + h + "Authorization: Bearer " + code200 +
             "\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo(code200, "{}")},
        {"code of 201 bytes",
         "POST /mcp HTTP/1.1\r\n" + h + "Authorization: Bearer " + code201 +
             "\r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"two hosts", "POST /mcp HTTP/1.1\r\n" + h + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttpAnswer},
        {"two authorizations",
         "POST /mcp HTTP/1.1\r\n" + h + auth + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttpAnswer},
        {"two equal lengths",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\nContent-Length: +2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"two different lengths",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
         kNotHttpAnswer},
        {"negative length", "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: -2\r\n\r\n{}",
         kNotHttpAnswer},
        {"length beyond 64 bits",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 18446744073709551616\r\n\r\n{}",
         kNotHttpAnswer},
        {"double space in the request line",
         "POST  /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}", kNotHttpAnswer},
        {"HTTP/2", "POST /mcp HTTP/2\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttpAnswer},
        {"header line without colon",
         "POST /mcp HTTP/1.1\r\n" + h + "Junk\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttpAnswer},
        {"head not UTF-8",
         "POST /mcp HTTP/1.1\r\n" + h + "X-A: \xC0\xAF\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttpAnswer},
        {"head of 16384 bytes", head_of_size(16384), ok_echo("VM-a", "{}")},
        {"head of 16385 bytes", head_of_size(16385),
         http("431 Request Header Fields Too Large",
              error_body("The request's headers are too long."))},
        {"endless head", "POST /mcp HTTP/1.1\r\n" + std::string(40000, 'x'),
         http("431 Request Header Fields Too Large",
              error_body("The request's headers are too long.")),
         true},
        {"closed inside the head", "POST /mcp HTTP/1.1\r\n" + h,
         http("400 Bad Request", error_body("The connection closed.")), true},
        {"body one byte short", "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 3\r\n\r\n{}",
         http("400 Bad Request", error_body("The body ended short.")), true},
        {"bytes after the body ignored",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}POST /mcp",
         ok_echo("VM-a", "{}")},
        {"empty body", "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 0\r\n\r\n",
         ok_echo("VM-a", "")},
        {"body not UTF-8",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n\xED\xA0",
         http("400 Bad Request", error_body("The body is not text."))},
        {"body with text outside ASCII",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 5\r\n\r\n\"\xC3\xA9\"\n",
         ok_echo("VM-a", "\"\xC3\xA9\"\n")},
        {"usable session id",
         "POST /mcp HTTP/1.1\r\n" + h + auth +
             "Mcp-Session-Id: abc_DEF-9\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}", "abc_DEF-9")},
        {"later session id wins",
         "POST /mcp HTTP/1.1\r\n" + h + auth +
             "Mcp-Session-Id: first\r\nmcp-session-id: second\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}", "second")},
        {"session id with a dot dropped",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Mcp-Session-Id: a.b\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
        {"session id of 129 bytes dropped",
         "POST /mcp HTTP/1.1\r\n" + h + auth + "Mcp-Session-Id: " + session129 +
             "\r\nContent-Length: 2\r\n\r\n{}",
         ok_echo("VM-a", "{}")},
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
