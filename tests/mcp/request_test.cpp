// The request reader, byte for byte: every rule of the head parser, the checks in their order
// and the body, fed as the connection reads (chunks of at most kReadChunk) and one byte at a
// time, which must end the same way. endpoint_test.cpp sends one row of each kind of outcome
// over a real socket.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/detail/request.h"
#include "wire_texts.h"

namespace vt::mcp::testing {
namespace {

// Runs hand-written HTTP requests through a RequestReader and compares what it decides with
// expected text. read_all cuts the bytes into pieces, feeds them to a new reader and hands its
// decision to describe; refused and delivered build the expected side in the same format, so a
// change to describe has to be made in them too. The table test holds each row to one expected
// text at two piece sizes. The last test calls the reader directly, because read_all can end a
// stream only by the peer closing. The port is also written out as 54321 in the Host lines, and
// the two must agree.
constexpr std::uint16_t kPort = 54321;

// A step as text, so that a row shows what came out whatever it was.
std::string describe(const RequestReader::Step& step) {
    if (std::holds_alternative<RequestReader::NeedMore>(step)) return "NEED MORE";
    if (const auto* answer = std::get_if<Response>(&step)) {
        // A session id is shown only when the answer carries one. refused never writes one, so a
        // refusal that came with a session would fail its row.
        return "ANSWER " + std::to_string(answer->status) + " " + answer->body +
               (answer->session ? " session=" + *answer->session : "");
    }
    // NeedMore and Response are ruled out above, which leaves Request; std::get throws
    // std::bad_variant_access if the step holds anything else.
    const auto& request = std::get<Request>(step);
    // A request without a session shows as "-", the default that delivered uses for the same case.
    return "REQUEST code=" + request.code + " session=" + request.session.value_or("-") +
           " body=" + request.body;
}

// error_body inserts the message without JSON escaping, so this suits only texts without quotes or
// backslashes.
std::string refused(int status, std::string_view message) {
    return "ANSWER " + std::to_string(status) + " " + error_body(message);
}

std::string delivered(std::string_view code, std::string_view body,
                      std::string_view session = "-") {
    return "REQUEST code=" + std::string(code) + " session=" + std::string(session) +
           " body=" + std::string(body);
}

// Decides what read_all does when the bytes run out undecided: StillOpen reports NEED MORE,
// PeerClosed asks end_of_stream for the answer. It has no effect once feeding has brought a
// decision.
enum class Ending { StillOpen, PeerClosed };

// Feeds `bytes` in pieces of `piece` bytes until the reader decides; then, if it still needs
// more, ends the stream when the row says the peer closed.
std::string read_all(std::string_view bytes, std::size_t piece, Ending ending) {
    RequestReader reader(kPort);
    // piece must be above zero, or the loop never advances. substr shortens the last piece to what
    // is left, and empty bytes skip the loop, so "closed before a byte" goes straight to the
    // ending.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const auto step = reader.feed(bytes.substr(at, piece));
        // The first decision ends the feeding. In "bytes after the body ignored", single bytes
        // stop at the closing brace and the rest is never fed, while a piece that holds the whole
        // request hands over the extra bytes too.
        if (!std::holds_alternative<RequestReader::NeedMore>(step)) return describe(step);
    }
    return ending == Ending::PeerClosed ? describe(reader.end_of_stream()) : "NEED MORE";
}

// A head of exactly `size` bytes before its CR LF CR LF, with a two-byte body.
std::string head_of_size(std::size_t size) {
    std::string head =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:54321\r\nAuthorization: Bearer VM-a\r\n"
        "Content-Length: 2\r\nX-Fill: ";
    // The fixed text above is 98 bytes, so a size of 16384 gets 16286 fill bytes. A size below 98
    // would wrap the unsigned subtraction round to a huge count.
    head.append(size - head.size(), 'f');
    return head + "\r\n\r\n{}";
}

const std::string kRefusedWebPage =
    refused(403, "Vellumtide answers agents on this computer, not web pages.");
// Covers a Host that is missing, names another host, or has no port or the wrong one. Two Host
// lines are a malformed request instead and give kNotHttp.
const std::string kMisdirected = refused(421, "Not this listener's address.");
const std::string kNotFound = refused(404, "The address is /mcp.");
const std::string kNotPost = refused(405, "Send each message by POST.");
// Transfer-Encoding: chunked leads here even when a Content-Length stands beside it.
const std::string kNoLength = refused(411, "Send the body with its length.");
// Decided from the declared length alone: the row for 1000001 sends no body at all.
const std::string kTooLarge = refused(413, "That request is too large.");
// One text for a missing header, another scheme, an empty code and a code that is too long.
// "Bearer" and "bearer" are accepted but "BEARER" is not, and a tab does not count as the space
// after the scheme.
const std::string kNoCode = refused(401, "Add the agent's VM- code as Authorization: Bearer.");
const std::string kNotHttp = refused(400, "Not an HTTP request.");
// Does not need the end of the head: the endless head row sends 40020 bytes without a blank line
// and is refused while they are still being fed.
const std::string kHeadTooLong = refused(431, "The request's headers are too long.");

TEST(McpRequestReader, DecidesEveryRequestAsWrittenHoweverItArrives) {
    // The two sides of the code's limit: 200 bytes are delivered, 201 are refused with kNoCode.
    const std::string code201(201, 'c');
    const std::string code200(200, 'c');
    // The two sides of the session id's limit. Unlike a code that is too long, an unusable id
    // refuses nothing: the request is delivered without a session.
    const std::string session129(129, 's');
    const std::string session128(128, 's');
    // Valid pieces, each with its own CR LF, so that a row replaces just the one it tests. The
    // blank line that ends the head is left to the row.
    const std::string h = "Host: 127.0.0.1:54321\r\n";
    const std::string auth = "Authorization: Bearer VM-a\r\n";
    const std::string post = "POST /mcp HTTP/1.1\r\n";
    struct Row {
        const char* name;
        std::string request;
        std::string expected;
        Ending ending = Ending::StillOpen;
    };
    // Rows with several things wrong at once pin the order of the checks. GET /x with an empty
    // Origin and no Host gets 403, not 404, 405 or 421. Without a code, a length of 1000001 gets
    // 413 but 1000000 gets 401, so size is checked before the code. Repeated lengths are compared
    // as numbers, so 2 and +2 agree. Lengths count bytes: a length of 1 before \xC3\xA9 cuts the
    // character in half, and the body is refused as not text.
    const Row rows[] = {
        {"plain", post + h + auth + "Content-Length: 2\r\n\r\n{}", delivered("VM-a", "{}")},
        {"HTTP/1.0, names in any case",
         "POST /mcp HTTP/1.0\r\nHOST: 127.0.0.1:54321\r\n"
         "AUTHORIZATION: Bearer VM-a\r\ncontent-LENGTH: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"LOCALHOST", post + "Host: LOCALHOST:54321\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"[::1]", post + "Host: [::1]:54321\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"host trimmed of Unicode space",
         post + "Host: \xC2\xA0 127.0.0.1:54321\xE3\x80\x80\r\n" + auth +
             "Content-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"localhost without port",
         post + "Host: localhost\r\n" + auth + "Content-Length: 2\r\n\r\n{}", kMisdirected},
        {"port 80", post + "Host: 127.0.0.1:80\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kMisdirected},
        {"another listener's port",
         post + "Host: 127.0.0.1:54322\r\n" + auth + "Content-Length: 2\r\n\r\n{}", kMisdirected},
        {"lookalike host",
         post + "Host: localhost.evil.com:54321\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kMisdirected},
        {"no host", post + auth + "Content-Length: 2\r\n\r\n{}", kMisdirected},
        {"origin null", post + h + "Origin: null\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kRefusedWebPage},
        {"empty origin before everything else", "GET /x HTTP/1.1\r\nOrigin:\r\n\r\n",
         kRefusedWebPage},
        {"query passes", "POST /mcp?x=1 HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"trailing slash", "POST /mcp/ HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotFound},
        {"capitals", "POST /MCP HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotFound},
        {"GET", "GET /mcp HTTP/1.1\r\n" + h + "\r\n", kNotPost},
        {"lower-case post", "post /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}",
         kNotPost},
        {"chunked with a length",
         post + h + auth + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}", kNoLength},
        {"no length", post + h + auth + "\r\n", kNoLength},
        {"1000000 passes the size check", post + h + "Content-Length: 1000000\r\n\r\n", kNoCode},
        {"1000001 refused before the code", post + h + "Content-Length: 1000001\r\n\r\n",
         kTooLarge},
        {"Bearer, spaces around the code",
         post + h + "Authorization: Bearer   VM-x  \r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-x", "{}")},
        {"bearer", post + h + "Authorization: bearer VM-x\r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-x", "{}")},
        {"BEARER", post + h + "Authorization: BEARER VM-x\r\nContent-Length: 2\r\n\r\n{}", kNoCode},
        {"Bearer alone", post + h + "Authorization: Bearer \r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"Bearer and a tab",
         post + h + "Authorization: Bearer\tVM-x\r\nContent-Length: 2\r\n\r\n{}", kNoCode},
        {"Basic", post + h + "Authorization: Basic dm06eA==\r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"no authorization", post + h + "Content-Length: 2\r\n\r\n{}", kNoCode},
        {"code of 200 bytes",
         post + h + "Authorization: Bearer " + code200 + "\r\nContent-Length: 2\r\n\r\n{}",
         delivered(code200, "{}")},
        {"code of 201 bytes",
         post + h + "Authorization: Bearer " + code201 + "\r\nContent-Length: 2\r\n\r\n{}",
         kNoCode},
        {"two hosts", post + h + h + auth + "Content-Length: 2\r\n\r\n{}", kNotHttp},
        {"two authorizations", post + h + auth + auth + "Content-Length: 2\r\n\r\n{}", kNotHttp},
        {"two equal lengths", post + h + auth + "Content-Length: 2\r\nContent-Length: +2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"two different lengths",
         post + h + auth + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", kNotHttp},
        {"negative length", post + h + auth + "Content-Length: -2\r\n\r\n{}", kNotHttp},
        {"length beyond 64 bits",
         post + h + auth + "Content-Length: 18446744073709551616\r\n\r\n{}", kNotHttp},
        {"double space in the request line",
         "POST  /mcp HTTP/1.1\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}", kNotHttp},
        {"HTTP/2", "POST /mcp HTTP/2\r\n" + h + auth + "Content-Length: 2\r\n\r\n{}", kNotHttp},
        {"header line without colon", post + h + "Junk\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttp},
        {"head not UTF-8", post + h + "X-A: \xC0\xAF\r\n" + auth + "Content-Length: 2\r\n\r\n{}",
         kNotHttp},
        {"empty head", "\r\n\r\n", kNotHttp},
        {"head of 16384 bytes", head_of_size(16384), delivered("VM-a", "{}")},
        {"head of 16385 bytes", head_of_size(16385), kHeadTooLong},
        {"endless head", post + std::string(40000, 'x'), kHeadTooLong, Ending::PeerClosed},
        {"head still arriving", post + h, "NEED MORE"},
        {"closed inside the head", post + h, refused(400, "The connection closed."),
         Ending::PeerClosed},
        {"closed before a byte", "", refused(400, "The connection closed."), Ending::PeerClosed},
        {"body still arriving", post + h + auth + "Content-Length: 3\r\n\r\n{}", "NEED MORE"},
        {"body one byte short", post + h + auth + "Content-Length: 3\r\n\r\n{}",
         refused(400, "The body ended short."), Ending::PeerClosed},
        {"bytes after the body ignored", post + h + auth + "Content-Length: 2\r\n\r\n{}POST /mcp",
         delivered("VM-a", "{}")},
        {"empty body", post + h + auth + "Content-Length: 0\r\n\r\n", delivered("VM-a", "")},
        {"body not UTF-8", post + h + auth + "Content-Length: 2\r\n\r\n\xED\xA0",
         refused(400, "The body is not text.")},
        {"body with a sequence cut at its end",
         post + h + auth + "Content-Length: 1\r\n\r\n\xC3\xA9",
         refused(400, "The body is not text.")},
        {"body with text outside ASCII",
         post + h + auth + "Content-Length: 5\r\n\r\n\"\xC3\xA9\"\n",
         delivered("VM-a", "\"\xC3\xA9\"\n")},
        {"usable session id",
         post + h + auth + "Mcp-Session-Id: abc_DEF-9\r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}", "abc_DEF-9")},
        {"later session id wins",
         post + h + auth +
             "Mcp-Session-Id: first\r\nmcp-session-id: second\r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}", "second")},
        {"session id with a dot dropped",
         post + h + auth + "Mcp-Session-Id: a.b\r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
        {"session id of 128 bytes",
         post + h + auth + "Mcp-Session-Id: " + session128 + "\r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}", session128)},
        {"session id of 129 bytes dropped",
         post + h + auth + "Mcp-Session-Id: " + session129 + "\r\nContent-Length: 2\r\n\r\n{}",
         delivered("VM-a", "{}")},
    };
    for (const auto& row : rows) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(read_all(row.request, kReadChunk, row.ending), row.expected);
        // Single bytes put a break inside every CR LF, the blank line and each UTF-8 sequence, so
        // the reader has to carry all of them over from one feed to the next.
        EXPECT_EQ(read_all(row.request, 1, row.ending), row.expected);
    }
}

// A full-size body arrives in many reads and comes out whole.
TEST(McpRequestReader, TakesAFullSizeBodyWhole) {
    // The header below spells the length out as 1000000, so it has to change together with
    // kBodyLimit.
    const std::string body(kBodyLimit, 'b');
    const std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:54321\r\n"
        "Authorization: Bearer VM-a\r\nContent-Length: 1000000\r\n\r\n" +
        body;
    // StillOpen demands that the last body byte alone completes the request, without waiting for
    // the peer to close.
    EXPECT_EQ(read_all(request, kReadChunk, Ending::StillOpen), delivered("VM-a", body));
    // With one byte removed, 999999 of the 1000000 announced bytes arrive before the close.
    EXPECT_EQ(read_all(request.substr(0, request.size() - 1), kReadChunk, Ending::PeerClosed),
              refused(400, "The body ended short."));
}

// The connection's other endings, wherever in the request they come.
TEST(McpRequestReader, ReadErrorsAndTheDeadlineAnswerTheirOwnTexts) {
    const std::string partial_body =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:54321\r\nAuthorization: Bearer VM-a\r\n"
        "Content-Length: 3\r\n\r\n{";
    // Three points to stop at: before any byte, inside the request line, and after one of three
    // body bytes.
    for (const std::string& bytes : {std::string(), std::string("POST /mcp"), partial_body}) {
        SCOPED_TRACE(bytes);
        RequestReader reader(kPort);
        if (!bytes.empty()) {
            ASSERT_EQ(describe(reader.feed(bytes)), "NEED MORE");
        }
        // The text is the same even inside the body, where end_of_stream would say that the body
        // ended short.
        EXPECT_EQ(describe(reader.read_error()), refused(400, "The connection closed."));
        // Asked of the same reader straight after read_error, so the earlier answer must not
        // stick.
        EXPECT_EQ(describe(reader.deadline_passed()),
                  refused(400, "The request did not arrive in time."));
    }
}

}  // namespace
}  // namespace vt::mcp::testing
