// The relay's checks and what it hands the HTTP client, without a network.

#include <gtest/gtest.h>

#include "bridge/record.h"
#include "core/text.h"
#include "local/local.h"

namespace vt::local {
namespace {

// Feeds relay requests through check_request and JSON texts through the record decoder, and
// compares the outcome with exact texts. A request that passes comes back as the HTTP client's
// request, with its address normalised, its method in capitals, its headers filtered and, for a
// host name, a pin to loopback addresses. One that fails comes back as an error whose wording is
// part of what is tested. The first test walks a table of addresses, the second looks closely at
// one accepted request, and the last covers decoding alone, before any of these checks apply.
struct Case {
    const char* url;
    const char* method;
    const char* fault;     // null when the request passes
    const char* sent_url;  // what curl is handed, when it passes
};

TEST(RelayChecks, EachCheckInOrderWithItsText) {
    const Case cases[] = {
        {"http://localhost:11434/api/tags", "GET", nullptr, "http://localhost:11434/api/tags"},
        {"https://localhost:11434/api/tags", "GET",
         "Only a server on this computer, over http, is reached this way."},
        {"http://localhost:9000/api/tags", "GET", "Port 9000 is not one a model server uses."},
        {"http://127.0.0.5:8080/v1/models", "GET", nullptr, "http://127.0.0.5:8080/v1/models"},
        {"http://192.168.1.2:8080/v1/models", "GET",
         "Only a server on this computer is reached this way."},
        {"http://127.0.0.1/v1/models", "GET", "Port 80 is not one a model server uses."},
        {"http://127.0.0.1:80/v1/models", "GET", "Port 80 is not one a model server uses."},
        {"http://localhost:8080/v1/a..b", "GET", "/v1/a..b is not part of a model server's API."},
        {"http://localhost:8080/v1/../admin", "GET", "/admin is not part of a model server's API."},
        {"http://localhost:8080/v1/%2e%2e/admin", "GET",
         "/admin is not part of a model server's API."},
        {"http://localhost:8080/healthz", "GET", nullptr, "http://localhost:8080/healthz"},
        {"http://localhost:8080/props/x", "GET", nullptr, "http://localhost:8080/props/x"},
        {"http://localhost:8080/api", "GET", "/api is not part of a model server's API."},
        {"http://localhost:1234/v1/chat", "post", nullptr, "http://localhost:1234/v1/chat"},
        {"http://localhost:1234/v1/chat", "delete", "DELETE is not sent to a model server."},
        {"http://localhost:1234/v1/chat", "Get", nullptr, "http://localhost:1234/v1/chat"},
        // Addresses as a browser reads them.
        {"HTTP://LOCALHOST:11434/api/tags", "GET", nullptr, "http://localhost:11434/api/tags"},
        {"http://127.1:8080/v1/models", "GET", nullptr, "http://127.0.0.1:8080/v1/models"},
        {"http://0x7f.0.0.1:1234/v1/", "GET", nullptr, "http://127.0.0.1:1234/v1/"},
        {"http://2130706433:1234/v1/", "GET", nullptr, "http://127.0.0.1:1234/v1/"},
        {"http://[::1]:8080/health", "GET", nullptr, "http://[::1]:8080/health"},
        {"http://[0:0::1]:8080/health", "GET", nullptr, "http://[::1]:8080/health"},
        {"http://[::ffff:127.0.0.1]:8080/health", "GET",
         "Only a server on this computer is reached this way."},
        {"http://localhost./api/", "GET", "Only a server on this computer is reached this way."},
        {"http://localhost.evil.example:11434/api/", "GET",
         "Only a server on this computer is reached this way."},
        {"http:\\\\localhost:11434\\api\\tags", "GET", nullptr, "http://localhost:11434/api/tags"},
        {"http://local\thost:11434/api/tags", "GET", nullptr, "http://localhost:11434/api/tags"},
        {"http://user@localhost:11434/api/", "GET",
         "An address with a name or password in it is not reached this way."},
        {"http://:pw@localhost:11434/api/", "GET",
         "An address with a name or password in it is not reached this way."},
        {"http://localhost:11434/api/x#part", "GET", nullptr, "http://localhost:11434/api/x#part"},
        {"//localhost:11434/api/", "GET", "Not an address: //localhost:11434/api/"},
        {"http://localhost:99999/api/", "GET", "Not an address: http://localhost:99999/api/"},
        {"http://[::1/api/", "GET", "Not an address: http://[::1/api/"},
        {"file:///api/x", "GET", "Only a server on this computer, over http, is reached this way."},
        {"http://127.0.0.1.:8080/v1/", "GET", nullptr, "http://127.0.0.1:8080/v1/"},
        {"http://0177.0.0.1:8080/v1/", "GET", nullptr, "http://127.0.0.1:8080/v1/"},
        {"http://128.0.0.1:8080/v1/", "GET", "Only a server on this computer is reached this way."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        LocalRequest request{.id = 1, .url = c.url, .method = c.method};
        auto checked = check_request(request);
        // A null `fault` marks a row that must pass, so the pointer picks the branch as well as
        // holding the text.
        if (c.fault) {
            // ASSERT leaves the whole test, not just this row, because reading the error of a
            // successful result would be invalid.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().text, c.fault);
            continue;
        }
        ASSERT_TRUE(checked) << checked.error().text;
        EXPECT_EQ(checked->url, c.sent_url);
        // Every accepted row must go out directly and over http alone; a proxy would resolve
        // "localhost" as its own machine rather than this one.
        EXPECT_EQ(checked->proxy, core::http::Proxy::None);
        EXPECT_TRUE(checked->http_only);
    }
}

TEST(RelayChecks, NamesArePinnedToLoopbackAndOnlyAllowedHeadersGo) {
    // Mixed case in the host, method and header names shows which of them get normalised. The two
    // headers expected to be dropped, "X-Api-Key" and "Host", sit among the ones that are kept, so
    // the order of the survivors is tested too.
    LocalRequest request{.id = 1,
                         .url = "http://LocalHost:8131/v1/chat",
                         .method = "post",
                         .headers = {{"X-Api-Key", "k"},
                                     {"Content-Type", "application/json"},
                                     {"AUTHORIZATION", "Bearer t"},
                                     {"Host", "elsewhere"},
                                     {"accept", "*/*"}},
                         .body = "{}"};
    auto checked = check_request(request);
    ASSERT_TRUE(checked) << checked.error().text;
    EXPECT_EQ(checked->method, "POST");
    ASSERT_TRUE(checked->pin);
    // The pin carries the lower-cased host and the port from the address, since it has to match
    // the address the client is given.
    EXPECT_EQ(checked->pin->host, "localhost");
    EXPECT_EQ(checked->pin->port, 8131);
    // Both loopback families are listed, so a server listening on only one of them can still be
    // reached. The comparison is ordered, with IPv4 first.
    EXPECT_EQ(checked->pin->addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
    const std::vector<core::http::Header> sent = {
        {"Content-Type", "application/json"}, {"AUTHORIZATION", "Bearer t"}, {"accept", "*/*"}};
    // Names are matched without regard to case but sent as the caller spelled them:
    // "AUTHORIZATION" stays in capitals.
    EXPECT_EQ(checked->headers, sent);
    EXPECT_EQ(checked->body, "{}");

    // An address literal needs no pin: curl reads it the same way.
    request.url = "http://127.0.0.1:8131/v1/chat";
    EXPECT_FALSE(check_request(request)->pin);
}

TEST(RelayRecord, DecodesWithTheDecodersWords) {
    // The parsed JSON is a temporary that ends with the return statement, so the decoded record
    // must not refer into it. Text that is not a JSON object throws here instead of giving a
    // decoding error.
    const auto decode = [](const char* text) {
        return bridge::decode_record<LocalRequest>(json::parse(text).as_object());
    };
    // The unknown field `extra` is ignored rather than refused.
    auto full = decode(R"({"id":7,"url":"u","method":"m","headers":[["a","b"]],"body":"x",
                          "extra":1})");
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(full->id, 7u);
    EXPECT_EQ(full->headers, (bridge::StringPairs{{"a", "b"}}));
    EXPECT_EQ(full->body, "x");
    // `headers` may be absent and then decodes to an empty list; a null `body` decodes to no body,
    // which differs from an empty string.
    auto bare = decode(R"({"id":7,"url":"u","method":"m","body":null})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->headers.empty());
    EXPECT_FALSE(bare->body);

    // Each text has a single fault, so no row depends on the order in which fields are decoded.
    // 4294967296 is 2^32, one more than a u32 holds; it is a number of the right kind, hence
    // "invalid value" where the quoted "1" gives "invalid type". A header entry must be an array
    // of exactly two strings, and the message names the offending element.
    const std::pair<const char*, const char*> faults[] = {
        {R"({"url":"u","method":"m"})", "missing field `id`"},
        {R"({"id":1,"method":"m"})", "missing field `url`"},
        {R"({"id":"1","url":"u","method":"m"})", "invalid type: string \"1\", expected u32"},
        {R"({"id":4294967296,"url":"u","method":"m"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"id":1,"url":"u","method":"m","headers":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"id":1,"url":"u","method":"m","headers":["a"]})",
         "invalid type: string \"a\", expected a tuple of size 2"},
        {R"({"id":1,"url":"u","method":"m","headers":[["a","b","c"]]})",
         "invalid length 3, expected fewer elements in array"},
        {R"({"id":1,"url":"u","method":"m","headers":[["a",2]]})",
         "invalid type: integer `2`, expected a string"},
        {R"({"id":1,"url":"u","method":"m","body":5})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& [text, fault] : faults) {
        SCOPED_TRACE(text);
        auto got = decode(text);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text, fault);
    }
}

}  // namespace
}  // namespace vt::local
