#pragma once
// The phone link: a WebSocket listener on the home network, advertised by DNS-SD over multicast
// DNS, whose text messages pass to and from the web app ("lan-open", "lan-frame", "lan-closed";
// lan_start, lan_stop, lan_send, lan_close).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "core/cancel_signal.h"
#include "core/result.h"
#include "core/runtime.h"
#include "platform/mdns.h"

namespace vt::lan {

// The largest text message, in bytes, in either direction.
inline constexpr std::size_t kMaxText = 81920;
// Open connections (handshaking, open or closing) at once; further ones are closed right after
// accept. A connection holds its place until its socket is closed.
inline constexpr std::size_t kMaxConnections = 64;
// The bytes of texts a connection may hold queued and unsent: twelve full-length texts. A phone
// that stops reading (asleep, out of range) would otherwise make the web app's sends pile up
// without end; past this the connection closes with 1008 (policy violation). 64 phones hold at
// most 64 MiB this way.
inline constexpr std::size_t kMaxUnsent = 1024 * 1024;
inline constexpr std::string_view kServiceType = "_vellumtide._tcp";

class Outbox;

}  // namespace vt::lan

namespace vt {

// No member is held together with another; none is held across network I/O or an emit.
struct Lan {
    // Guards advert: the running advertisement, present while the link is advertised. Dropping
    // it withdraws the service (without waiting for the goodbyes).
    std::mutex advert_lock;
    std::unique_ptr<platform::Advertisement> advert;

    // Guards connections: the outgoing queue of each accepted connection, by id, at most
    // kMaxConnections. An entry stays until its connection's socket is closed, closing or not.
    // Held to insert, look up or remove one entry, or to walk the table.
    std::mutex connections_lock;
    std::map<std::uint32_t, std::shared_ptr<lan::Outbox>> connections;

    // Guards shutdown: the running accept loop's stop signal (firing side).
    std::mutex shutdown_lock;
    std::optional<core::CancelTrigger> shutdown;

    // One id per accepted TCP connection, refused ones included; the first is 1.
    std::atomic<std::uint32_t> next_id{0};

    // Moves on at every lan_start and lan_stop. A listener admits connections, and a start
    // stores its stop signal and advertisement, only while the generation is still its own: a
    // stop or a newer start racing it wins.
    std::atomic<std::uint64_t> generation{0};
};

}  // namespace vt

namespace vt::lan {

// Users get the defaults; tests bind loopback and shorten the handshake limit.
struct Settings {
    std::string bind_address = "0.0.0.0";
    // A connection that has not completed its WebSocket handshake by then is closed without an
    // event, so that idle connections cannot hold every place. Also bounds a close: once asked
    // to close (lan_close, lan_stop, an overflow), a connection's socket is closed by then
    // whatever its writes are waiting for.
    std::chrono::milliseconds handshake_limit{10000};
    // A write to the phone (a text, a pong, a close frame) that moves no byte for this long ends
    // the connection: a phone that stopped reading must not hold its place and memory forever.
    std::chrono::milliseconds stall_limit{15000};
};

using Advertise = std::function<core::Result<std::unique_ptr<platform::Advertisement>>(
    const platform::ServiceAdvert&, std::function<void(const platform::AdvertState&)> changed)>;

// What the link may reach. Outlives every command call and connection task (the program stops
// the runtime before it destroys the environments).
struct Env {
    Lan& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    Settings settings;
    // Publishes the service, telling `changed` what stands on the network whenever that
    // changes; empty means the link runs unadvertised. What it tells becomes "lan-advert", for
    // the console.
    Advertise advertise;
};

// lan_start, lan_stop, lan_send and lan_close.
void register_commands(bridge::CommandTable& table, Env& env);

// The identifier lan_start accepts: 8 to 64 characters, each 0-9 or a-f. Pure.
bool is_link_id(std::string_view id);
// The service advertised for `id` (already checked) on `port`. Pure.
platform::ServiceAdvert service_advert(std::string_view id, std::uint16_t port);

// lan_stop: withdraws the advertisement, ends the accept loop and asks every connection to
// close, without waiting for any of them. Answers the new generation of the link. Any thread.
std::uint64_t stop(Env& env);

}  // namespace vt::lan
