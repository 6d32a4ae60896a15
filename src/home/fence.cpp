/*
 * Decides what may be sent to home devices and reads the deciding parts of what they answer. An
 * HTTP request goes through check_request, which returns a message or a request with fixed
 * transport settings. If its host is a name, the addresses found for it still have to go through
 * pick_address, which applies the same range tests as for a literal address. A UDP exchange takes
 * two steps: decode_exchange settles the shape of the JSON, then check_exchange applies the limits
 * and builds the plan. read_head reduces an answer's head to status, challenge and picture flag.
 */
#include <algorithm>
#include <charconv>

#include "core/base64.h"
#include "core/text.h"
#include "core/url.h"
#include "home/detail/fence.h"

namespace vt::home {
namespace {

namespace http = core::http;

constexpr auto kRequestLimit = std::chrono::seconds(8);

constexpr std::string_view kNotHome =
    "Only a device on your home\u2019s network is reached this way.";

// Templated on the length so that the HTTP and the UDP port lists share one test.
template <std::size_t N>
bool listed(const std::array<std::uint16_t, N>& ports, std::uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

std::string port_text(std::uint16_t port) {
    return "Port " + std::to_string(port) + " is not one a home device uses.";
}

// Horizontal tabs and printable ASCII only: a value that could stand in a header as it is.
bool is_plain_text(std::string_view value) {
    // Bytes above 127 fail whether char is signed or not: they are either negative or greater than
    // '~'. An empty value passes.
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

// Both accepted forms fill `parts` in the order host, port, b64, so the type checks and the
// conversion below are written once.
core::Result<UdpSend> decode_send(const json::value& item) {
    static constexpr std::string_view kKeys[] = {"host", "port", "b64"};
    std::array<const json::value*, 3> parts{};
    if (const auto* object = item.if_object()) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Presence is settled for all three keys before any type is checked: an object with a
            // bad port and no host answers that `host` is missing.
            parts[i] = object->if_contains(kKeys[i]);
            if (!parts[i]) return core::fail("missing field `" + std::string(kKeys[i]) + "`");
        }
    } else if (const auto* list = item.if_array()) {
        if (list->size() < 3)
            return core::fail("invalid length " + std::to_string(list->size()) +
                              ", expected struct UdpSend with 3 elements");
        if (list->size() > 3)
            return core::fail("invalid length " + std::to_string(list->size()) +
                              ", expected fewer elements in array");
        for (std::size_t i = 0; i < 3; ++i) parts[i] = &(*list)[i];
    } else {
        return core::fail("invalid type: " + bridge::describe_value(item) +
                          ", expected struct UdpSend");
    }
    constexpr bridge::ArgType kinds[] = {bridge::ArgType::String, bridge::ArgType::U16,
                                         bridge::ArgType::String};
    for (std::size_t i = 0; i < 3; ++i) {
        // The getters below require the right kind of value, so nothing may be read before this
        // loop has passed.
        if (auto fault = bridge::check_value(kinds[i], *parts[i])) return core::fail(*fault);
    }
    const auto& port = *parts[1];
    // A JSON integer may be held signed or unsigned, so both are read; narrowing to 16 bits relies
    // on the U16 check above.
    return UdpSend{std::string(parts[0]->get_string()),
                   std::uint16_t(port.is_int64() ? port.get_int64() : port.get_uint64()),
                   std::string(parts[2]->get_string())};
}

// Call only after check_value has accepted the value: a negative number would wrap to a huge one
// here.
std::uint64_t whole(const json::value& v) {
    return v.is_int64() ? std::uint64_t(v.get_int64()) : v.get_uint64();
}

}  // namespace

bool is_home_ipv4(std::uint32_t a) {
    // Each shift leaves just the network bits. For the 12-bit range, 172.31.x.x still gives 0xAC1,
    // while 172.32.x.x gives 0xAC2 and is refused.
    return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE;
}

bool is_metadata_ipv4(std::uint32_t a) {
    return a == 0xA9FEA9FE || a == 0xA9FEAA02 || a == 0xA9FEA97B;
}

bool is_local_name(std::string_view name) {
    // The suffix test is case-sensitive, so the name must come in lower case, as the URL parser
    // delivers it.
    return name.ends_with(".local") || name.find('.') == std::string_view::npos;
}

std::optional<std::uint32_t> parse_dotted_quad(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        // "010" would be octal to some readers and decimal to others.
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return std::nullopt;
        unsigned value = 0;
        // Cannot fail: there are one to three digits, so the value is at most 999 and the result
        // needs no check.
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255) return std::nullopt;
        address = (address << 8) | value;
        text.remove_prefix(digits);
    }
    // Anything after the fourth number, such as a port or a final dot, makes the whole text
    // invalid.
    if (!text.empty()) return std::nullopt;
    return address;
}

std::string dotted_quad(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
           std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

core::Result<CheckedRequest> check_request(const HomeRequest& request) {
    const auto url = core::parse_url(request.url);
    if (!url) return core::fail("Not an address: " + request.url);
    if (url->scheme != "http")
        return core::fail("Only a device on your Wi-Fi, over http, is reached this way.");
    if (!url->username.empty() || !url->password.empty())
        return core::fail("An address with a name or password in it is not reached this way.");
    const std::uint16_t port = url->port.value_or(80);
    if (!listed(kHttpPorts, port)) return core::fail(port_text(port));
    const auto& host = url->host;
    // A literal address is judged here for good. A name is judged only by its form, so its
    // resolved address must still pass pick_address.
    const bool home_address = host && host->kind == core::HostKind::Ipv4 &&
                              is_home_ipv4(host->ipv4) && !is_metadata_ipv4(host->ipv4);
    const bool local_name =
        host && host->kind == core::HostKind::Domain && is_local_name(host->domain);
    if (!home_address && !local_name) return core::fail(std::string(kNotHome));
    // Methods are accepted in any case and sent in capitals: "post" goes out as POST.
    std::string method = upper_ascii(request.method);
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE")
        return core::fail(method + " is not sent to a home device.");
    if (request.body && request.body->size() > kMaxRequestBody)
        return core::fail("That is more than a home device takes.");

    CheckedRequest out;
    out.port = port;
    // A set name tells the caller that the request must not be sent until an address has been
    // picked for it.
    if (local_name) out.name = host->domain;  // the parser has lower-cased it
    http::Request& r = out.request;
    // curl is handed our reading of the address (odd IPv4 notations already written as a
    // dotted quad), so its own reading can never take the request anywhere else.
    r.url = url->href();
    r.method = std::move(method);
    // Only these three headers go through, with their spelling, order and repeats kept; others,
    // such as Host or Cookie, are dropped without an error.
    for (const auto& [name, value] : request.headers) {
        const std::string lower = core::ascii_lower(name);
        if (lower == "accept" || lower == "authorization" || lower == "content-type")
            r.headers.emplace_back(name, value);
    }
    r.body = request.body;
    r.http_only = true;
    // The checks hold only for a direct connection: a proxy would make the connection in our
    // place, and a redirect could lead to an address that never passed them.
    r.proxy = http::Proxy::None;
    r.max_redirects = 0;
    r.total_timeout = kRequestLimit;
    return out;
}

// Entries that are not IPv4 or lie outside the home range are passed over, not treated as errors,
// so a device with a public address listed first is still found.
core::Result<std::string> pick_address(std::string_view name, const std::vector<Resolved>& found) {
    for (const Resolved& r : found) {
        if (r.ipv4 && is_home_ipv4(r.address) && !is_metadata_ipv4(r.address))
            return dotted_quad(r.address);
    }
    return core::fail(std::string(name) + " is not on your home\u2019s network.");
}

AnswerHead read_head(const http::ResponseHead& head) {
    AnswerHead out;
    out.status = std::uint16_t(head.status);
    // A challenge with other characters is left unset, not repaired. Since the rest is ASCII,
    // cutting at 1024 bytes never splits a character.
    if (auto value = head.header("www-authenticate"); value && is_plain_text(*value))
        out.challenge = value->substr(0, kMaxChallenge);
    // Trimmed and lower-cased first, so " Image/PNG" counts as a picture; a missing type leaves
    // the flag false.
    if (auto type = head.header("content-type"); type && is_plain_text(*type))
        out.picture = core::ascii_lower(core::trim_ows(*type)).starts_with("image/");
    return out;
}

// Each of the three fields may be absent or null and then keeps its default: no sends, no
// listening time, port 0.
core::Result<UdpExchange> decode_exchange(const json::object& exchange) {
    UdpExchange out;
    if (const auto* sends = exchange.if_contains("sends"); sends && !sends->is_null()) {
        const auto* list = sends->if_array();
        if (!list)
            return core::fail("invalid type: " + bridge::describe_value(*sends) +
                              ", expected a sequence");
        for (const auto& item : *list) {
            auto send = decode_send(item);
            if (!send) return std::unexpected(send.error());
            out.sends.push_back(std::move(*send));
        }
    }
    if (const auto* v = exchange.if_contains("listenMs"); v && !v->is_null()) {
        if (auto fault = bridge::check_value(bridge::ArgType::U64, *v)) return core::fail(*fault);
        out.listen_ms = whole(*v);
    }
    if (const auto* v = exchange.if_contains("bindPort"); v && !v->is_null()) {
        if (auto fault = bridge::check_value(bridge::ArgType::U16, *v)) return core::fail(*fault);
        out.bind_port = std::uint16_t(whole(*v));
    }
    return out;
}

core::Result<UdpPlan> check_exchange(const UdpExchange& exchange) {
    if (exchange.sends.size() > kMaxSends)
        return core::fail("That is more than a home device is sent at once.");
    if (exchange.listen_ms > kMaxListenMs)
        return core::fail("A home device is listened to for 5 seconds at most.");
    // Zero means that no fixed port was asked for, so it passes along with kAnswerPort.
    if (exchange.bind_port != 0 && exchange.bind_port != kAnswerPort)
        return core::fail("Answers do not come back to port " + std::to_string(exchange.bind_port) +
                          ".");
    UdpPlan plan{{}, exchange.listen_ms, exchange.bind_port};
    // One bad send discards the whole plan, including the datagrams already added from earlier
    // sends.
    for (const UdpSend& send : exchange.sends) {
        if (!listed(kUdpPorts, send.port)) return core::fail(port_text(send.port));
        const auto address = parse_dotted_quad(send.host);
        // Only literal addresses are taken, never names. Broadcast and the SSDP group lie outside
        // the home ranges, so they are admitted by value.
        if (!address ||
            (*address != kBroadcast && *address != kSsdpGroup && !is_home_ipv4(*address)))
            return core::fail(std::string(kNotHome));
        auto bytes = core::base64_decode(send.b64);
        if (!bytes) return core::fail("Not a datagram.");
        // The limit applies to the decoded bytes: a full 4096-byte datagram arrives as 5464
        // characters of padded base64.
        if (bytes->size() > kMaxDatagram)
            return core::fail("That is more than a home device takes.");
        plan.datagrams.push_back({*address, send.port, std::move(*bytes)});
    }
    return plan;
}

}  // namespace vt::home
