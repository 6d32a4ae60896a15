/*
 * Turns the bytes of one connection into a checked request or an error answer. Chunks gather in
 * one buffer until the blank line ends the head; the head is then parsed and checked, and cut from
 * the buffer, which from there on holds only the body. A refused head is answered without waiting
 * for its body. Any step other than NeedMore is final: the reader's strings may have been moved
 * out, so it must not be fed again.
 */
#include "mcp/detail/request.h"

#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace vt::mcp {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// An unsigned decimal number, a leading '+' allowed.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "+5" gives 5, while "5, 5", "-5" and a number beyond 64 bits
    // are refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives at least one part, even for empty text, so the first may be read unchecked. Neighbouring
// separators give an empty part.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + separator.size());
    }
}

// The code after "Bearer " or "bearer ", or nullopt when the value is not of that form.
std::optional<std::string> agent_code(const std::optional<std::string>& authorization) {
    if (!authorization || authorization->size() < 7) return std::nullopt;
    const std::string_view value = *authorization;
    if (!value.starts_with("Bearer ") && !value.starts_with("bearer ")) return std::nullopt;
    // The limit counts the code after trimming, so extra spaces behind the scheme do not use it
    // up.
    const auto code = core::trim_white_space(value.substr(7));
    if (code.empty() || code.size() > kCodeLimit) return std::nullopt;
    return std::string(code);
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Also false past the end, so a sequence cut off by the end of the text is refused rather than
    // read beyond it.
    const auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(i + 1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (!cont(i + 1) || !cont(i + 2)) return false;
            const unsigned char c1 = at(i + 1);
            if (c == 0xE0 && c1 < 0xA0) return false;   // overlong
            if (c == 0xED && c1 >= 0xA0) return false;  // surrogates
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
            const unsigned char c1 = at(i + 1);
            if (c == 0xF0 && c1 < 0x90) return false;   // overlong
            if (c == 0xF4 && c1 >= 0x90) return false;  // beyond U+10FFFF
            i += 4;
        } else {
            // Stray continuation bytes, C0 and C1 (overlong forms) and F5 to FF cannot begin a
            // character.
            return false;
        }
    }
    return true;
}

bool is_usable_session_id(std::string_view id) {
    if (id.empty() || id.size() > kSessionIdLimit) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

std::optional<RequestHead> parse_head(std::string_view head) {
    if (!is_utf8(head)) return std::nullopt;
    const auto lines = split(head, "\r\n");
    const auto request_line = split(lines.front(), " ");
    // Exactly one space between the parts: "POST  /mcp HTTP/1.1" with two spaces splits into four
    // and is refused.
    if (request_line.size() != 3 || request_line[0].empty() || request_line[1].empty() ||
        !request_line[2].starts_with("HTTP/1.")) {
        return std::nullopt;
    }
    RequestHead out;
    out.method = request_line[0];
    out.target = request_line[1];
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        // The name is not trimmed, so "Host :" does not count as a host header.
        const std::string name = core::ascii_lower(lines[i].substr(0, colon));
        const std::string value(core::trim_white_space(lines[i].substr(colon + 1)));
        if (name == "host") {
            // A second Host or Authorization refuses the head even when the values are equal; for
            // Origin and the session id the last one wins.
            if (out.host) return std::nullopt;
            out.host = value;
        } else if (name == "origin") {
            out.origin = value;
        } else if (name == "authorization") {
            if (out.authorization) return std::nullopt;
            out.authorization = value;
        } else if (name == "mcp-session-id") {
            out.session = value;
        } else if (name == "content-length") {
            const auto length = parse_length(value);
            // Repeated lengths must agree as numbers: "5" and "+5" pass, "5" and "6" do not.
            if (!length || (out.content_length && *out.content_length != *length)) {
                return std::nullopt;
            }
            out.content_length = length;
        } else if (name == "transfer-encoding") {
            out.transfer_encoding = true;
        }
    }
    return out;
}

std::variant<std::string, Response> check_request(const RequestHead& head, std::uint16_t port) {
    // Presence alone decides, even with an empty value.
    if (head.origin) {
        return error_answer(403, "Vellumtide answers agents on this computer, not web pages.");
    }
    constexpr std::string_view kMisdirected = "Not this listener's address.";
    if (!head.host) return error_answer(421, kMisdirected);
    const std::string host = core::ascii_lower(*head.host);
    const std::string suffix = ":" + std::to_string(port);
    // The port must be written out: on port 47322, "LOCALHOST:47322" passes and plain "localhost"
    // gets 421.
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix && host != "[::1]" + suffix) {
        return error_answer(421, kMisdirected);
    }
    const std::string_view target = head.target;
    // The query is ignored: "/mcp?x=1" passes, "/mcp/" does not.
    if (target.substr(0, target.find('?')) != "/mcp") {
        return error_answer(404, "The address is /mcp.");
    }
    if (head.method != "POST") return error_answer(405, "Send each message by POST.");
    // From here on a length is known to be present, which the next check and on_head() rely on.
    if (head.transfer_encoding || !head.content_length) {
        return error_answer(411, "Send the body with its length.");
    }
    if (*head.content_length > kBodyLimit) return error_answer(413, "That request is too large.");
    auto code = agent_code(head.authorization);
    if (!code) return error_answer(401, "Add the agent's VM- code as Authorization: Bearer.");
    return std::move(*code);
}

RequestReader::Step RequestReader::feed(std::string_view chunk) {
    buffer_.append(chunk);
    if (in_body_) return body_step();
    if (buffer_.size() < kHeadEnd.size()) return NeedMore{};
    const auto found = buffer_.find(kHeadEnd, searched_);
    if (found != std::string::npos) return on_head(found);
    // The last three bytes are searched again, since they may begin a split terminator. If 100
    // bytes end in CR LF CR, the search resumes at 97 and finds it once the LF arrives. The size
    // check above keeps this from going below zero.
    searched_ = buffer_.size() - (kHeadEnd.size() - 1);
    // A terminator may still begin at offset kHeadLimit while fewer than its four bytes have
    // arrived; past that the head is too long however the bytes were split into reads.
    if (buffer_.size() < kHeadLimit + kHeadEnd.size()) return NeedMore{};
    return error_answer(431, kHeadTooLong);
}

RequestReader::Step RequestReader::on_head(std::size_t head_end) {
    // A single chunk can bring a terminator that lies past the limit, so finding one is not
    // enough.
    if (head_end > kHeadLimit) return error_answer(431, kHeadTooLong);
    const auto head = parse_head(std::string_view(buffer_).substr(0, head_end));
    if (!head) return error_answer(400, kNotHttp);
    auto checked = check_request(*head, port_);
    if (auto* refused = std::get_if<Response>(&checked)) return std::move(*refused);
    code_ = std::move(std::get<std::string>(checked));
    // An unusable session id is left out and the request goes on without it.
    if (head->session && is_usable_session_id(*head->session)) session_ = head->session;
    content_length_ = std::size_t(*head->content_length);
    buffer_.erase(0, head_end + kHeadEnd.size());
    // Room for the body plus one chunk: the buffer is shorter than the body before each later
    // append, so it need not grow again.
    buffer_.reserve(content_length_ + kReadChunk);
    in_body_ = true;
    // The body may have come with the head, and a length of 0 is complete already; waiting for
    // another read could stall.
    return body_step();
}

RequestReader::Step RequestReader::body_step() {
    if (buffer_.size() < content_length_) return NeedMore{};
    // Bytes beyond the declared length are discarded, so a second request sent behind the first is
    // not read.
    buffer_.resize(content_length_);
    if (!is_utf8(buffer_)) return error_answer(400, kBodyNotText);
    return Request{std::move(code_), std::move(session_), std::move(buffer_)};
}

RequestReader::Step RequestReader::end_of_stream() const {
    // Only a stream that ends after an accepted head counts as a short body.
    return error_answer(400, in_body_ ? kBodyShort : kConnectionClosed);
}

RequestReader::Step RequestReader::read_error() const {
    return error_answer(400, kConnectionClosed);
}

RequestReader::Step RequestReader::deadline_passed() const {
    return error_answer(400, kTooLate);
}

}  // namespace vt::mcp
