#pragma once
// URLs as browsers read them (the WHATWG URL Standard's basic URL parser and serializer), so that
// the fences that decide where the program may connect see the same host a web page would, and
// odd spellings ("127.1", "0x7f.0.0.1", "http:\\localhost\", a tab inside the host) cannot slip
// a different address past them.
//
// Pure functions of their arguments: any thread may call them at any time.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::core {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct UrlHost {
    HostKind kind = HostKind::Empty;
    std::string domain;                   // Domain (ASCII, lower case) or Opaque text
    std::uint32_t ipv4 = 0;               // Ipv4
    std::array<std::uint16_t, 8> ipv6{};  // Ipv6, pieces in order
    // "example.com", "127.0.0.1", "[::1]", "" for Empty.
    std::string serialize() const;
    bool operator==(const UrlHost&) const = default;
};

struct Url {
    std::string scheme;                 // lower case, without ":"
    std::string username, password;     // as stored (percent-encoded)
    std::optional<UrlHost> host;        // null when the URL has no host
    std::optional<std::uint16_t> port;  // null when absent or the scheme's default
    bool opaque_path = false;
    std::string opaque;             // the path when opaque_path
    std::vector<std::string> path;  // segments otherwise
    std::optional<std::string> query, fragment;

    // http, https, ws, wss, ftp or file.
    bool special() const;
    // The URL serializer, fragment included.
    std::string href() const;
    // The getters of the URL class of web pages, with their exact texts.
    std::string pathname() const;
    std::string search() const;     // "" or "?" + query (an empty query gives "")
    std::string hash() const;       // "" or "#" + fragment (an empty fragment gives "")
    std::string host_text() const;  // "host": the host, then ":" and the port when there is one
    std::string hostname() const;
    std::string origin() const;  // "null" for opaque origins
};

// The basic URL parser with no state override: `input` as UTF-8, relative to `base` when given.
// Null when the input is not a URL.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// 80 for http and ws, 443 for https and wss, 21 for ftp; null for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The host parser, as the URL parser runs it on the text between "//" (and any "user@") and the
// port or path: IPv6 in brackets, IPv4 in any of its notations, else a domain through IDNA, or,
// when `opaque` (hosts of schemes that are not special), percent-encoded text.
std::optional<UrlHost> parse_host(std::string_view input, bool opaque = false);

// A domain to ASCII: ASCII names lower-cased, others through IDNA (UTS #46, nontransitional, no
// hyphen or DNS length checks). Without the forbidden code point check the host parser adds
// after it. Null when IDNA refuses the name or leaves nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace vt::core
