#pragma once
// The fences around home devices: which addresses, names, ports, methods and sizes a request or
// a datagram may have, checked in a fixed order with the texts the web app shows. Everything
// here is a pure function of its arguments (no network, no clock): any thread may call it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/record.h"
#include "core/http_client.h"
#include "core/json.h"
#include "core/result.h"

namespace vt::home {

// The ports devices serve HTTP on; a URL without a port means 80.
inline constexpr std::array<std::uint16_t, 12> kHttpPorts = {80,   1400, 2020, 8000, 8060,  8080,
                                                             8081, 8123, 8899, 9123, 16021, 40850};
// The ports devices take datagrams on: wake-on-LAN, SSDP, lamps and light strips.
inline constexpr std::array<std::uint16_t, 6> kUdpPorts = {9, 1900, 4001, 4003, 38899, 56700};

inline constexpr std::size_t kMaxRequestBody = 262144;
inline constexpr std::size_t kMaxText = 1048576;     // what is kept of a text answer
inline constexpr std::size_t kMaxPicture = 8388608;  // the largest picture answered
inline constexpr std::size_t kMaxChallenge = 1024;

inline constexpr std::size_t kMaxSends = 64;
inline constexpr std::size_t kMaxDatagram = 4096;
inline constexpr std::uint64_t kMaxListenMs = 5000;
inline constexpr std::uint16_t kAnswerPort = 4002;  // the one fixed local port a call may ask for
inline constexpr std::size_t kMaxAnswers = 256;
inline constexpr std::size_t kMaxAnswerSize = 8192;

inline constexpr std::uint32_t kBroadcast = 0xFFFFFFFF;  // 255.255.255.255
inline constexpr std::uint32_t kSsdpGroup = 0xEFFFFFFA;  // 239.255.255.250

// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 169.254.0.0/16 (host byte order).
bool is_home_ipv4(std::uint32_t address);
// The link-local addresses where cloud and virtual-desktop hosts serve instance metadata and
// credentials (169.254.169.254, 169.254.170.2, 169.254.169.123): inside the home range, never a
// home device, so home_http refuses them like any address outside it.
bool is_metadata_ipv4(std::uint32_t address);
// A name ending in ".local", or a single label (no dot at all).
bool is_local_name(std::string_view name);
// Four decimal numbers 0-255 joined by dots, without leading zeros; null otherwise.
std::optional<std::uint32_t> parse_dotted_quad(std::string_view text);
std::string dotted_quad(std::uint32_t address);

// What the web app asks to be sent (the argument `request` of home_http).
struct HomeRequest {
    std::string url;
    std::string method;
    bridge::StringPairs headers;
    std::optional<std::string> body;
    static constexpr auto fields() {
        return std::tuple(bridge::field("url", &HomeRequest::url),
                          bridge::field("method", &HomeRequest::method),
                          bridge::field("headers", &HomeRequest::headers),
                          bridge::field("body", &HomeRequest::body));
    }
};

// A request that passed every check that needs no network. `name` is set when the host is a
// name still to be resolved (ASCII, lower case); the request then still lacks its pin.
struct CheckedRequest {
    core::http::Request request;
    std::optional<std::string> name;
    std::uint16_t port = 80;
};

// The checks of the URL, the method and the body, in order; the first that fails answers its
// text.
core::Result<CheckedRequest> check_request(const HomeRequest& request);

// One resolved address as the system resolver gave it.
struct Resolved {
    bool ipv4 = false;
    std::uint32_t address = 0;  // when ipv4
};

// The first home-network IPv4 address of `found`, in the resolver's order, as dotted-quad text;
// otherwise the text naming `name` as not on the home network.
core::Result<std::string> pick_address(std::string_view name, const std::vector<Resolved>& found);

// The parts of an answer head that decide its result.
struct AnswerHead {
    std::uint16_t status = 0;
    std::optional<std::string> challenge;
    bool picture = false;
};
AnswerHead read_head(const core::http::ResponseHead& head);

// One datagram to send, decoded.
struct UdpSend {
    std::string host;
    std::uint16_t port = 0;
    std::string b64;
};
struct UdpExchange {
    std::vector<UdpSend> sends;
    std::uint64_t listen_ms = 0;
    std::uint16_t bind_port = 0;
};

// The argument `exchange` read with the bridge's words for a value of the wrong shape ("missing
// field `port`", "invalid type: ..."). A send may be an object or a [host, port, b64] array.
core::Result<UdpExchange> decode_exchange(const json::object& exchange);

struct Datagram {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
};
struct UdpPlan {
    std::vector<Datagram> datagrams;
    std::uint64_t listen_ms = 0;
    std::uint16_t bind_port = 0;
};

// The counts, the window, the local port, then each send in order; the first that fails answers
// its text. Nothing has been sent when this fails.
core::Result<UdpPlan> check_exchange(const UdpExchange& exchange);

}  // namespace vt::home
