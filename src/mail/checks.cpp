/*
 * Validates what a page supplies when it opens a mail connection or writes to it: the host, the
 * port and the Base64 payload. The host is scanned by code point rather than by byte, so that
 * multi-byte white space is caught. The port check relies on the loopback check, which parses
 * address literals and never looks a name up. Decoding goes to the core decoder first; the text is
 * scanned here only after a failure, to word the error.
 */
#include "mail/detail/checks.h"

#include <boost/asio/ip/address.hpp>

#include "core/base64.h"

namespace vt::mail {
namespace {

// The code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Reads the UTF-8 sequence at `at` (the bridge hands over valid UTF-8) and moves past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    // The lead byte gives the number of continuation bytes, each adding six bits. For E3 80 80,
    // `more` is 2 and c goes from 0x3 to 0xC0 to 0x3000, which is_white_space accepts.
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    char32_t c = more == 3 ? lead & 0x07 : more == 2 ? lead & 0x0F : more == 1 ? lead & 0x1F : lead;
    // The size test keeps a sequence cut short at the end from being read past the text.
    for (; more > 0 && at < text.size(); --more)
        c = (c << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
    return c;
}

bool is_base64_symbol(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

bool is_server_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (std::size_t at = 0; at < host.size();) {
        const char32_t c = next_code_point(host, at);
        if (c == U'/' || c == U'@' || is_white_space(c)) return false;
    }
    return true;
}

bool is_loopback_host(std::string_view host) {
    constexpr std::string_view kLocalhost = "localhost";
    // Equal lengths keep kLocalhost[i] in range below.
    if (host.size() == kLocalhost.size()) {
        bool same = true;
        for (std::size_t i = 0; i < host.size(); ++i) {
            const char c = host[i] >= 'A' && host[i] <= 'Z' ? char(host[i] - 'A' + 'a') : host[i];
            same = same && c == kLocalhost[i];
        }
        if (same) return true;
    }
    // With an error_code, a host that is no address literal yields false instead of throwing.
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(host), ec);
    return !ec && address.is_loopback();
}

bool is_mail_port(std::string_view host, std::uint16_t port) {
    switch (port) {
        case 143:
        case 993:
        case 587:
        case 465:
            return true;
        case 1143:
        case 1025:
            return is_loopback_host(host);
        default:
            return false;
    }
}

core::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (auto bytes = core::base64_decode(text)) return std::move(*bytes);
    // Say where the first fault is, in the order a reader meets them.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            const bool in_last_two = i + 2 >= text.size() && text.size() % 4 == 0;
            const bool pad_to_end = text.find_first_not_of('=', i) == std::string_view::npos;
            if (!in_last_two || !pad_to_end || i % 4 < 2)
                return core::fail("Invalid Base64: padding at offset " + std::to_string(i) + ".");
            break;
        }
        if (!is_base64_symbol(c))
            return core::fail("Invalid Base64: the byte " + std::to_string(c) + " at offset " +
                              std::to_string(i) + " is not in the alphabet.");
    }
    // Reached with a wrong length only when there is no "=", since padding in such a text has
    // already failed above: "QUJDR" gets this message, "QQ=" the padding one at offset 2.
    if (text.size() % 4 != 0)
        return core::fail("Invalid Base64: the length " + std::to_string(text.size()) +
                          " is not a multiple of 4.");
    // "QR==" ends here once the decoder has refused it: R is 17, and its low four bits, 0001,
    // belong to no whole byte.
    return core::fail("Invalid Base64: stray bits before the padding.");
}

}  // namespace vt::mail
