#include "lan/detail/link.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/os_error.h"
#include "lan/detail/connection.h"
#include "lan/detail/outbox.h"

namespace vt::lan {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// Enters a new connection in the table, or answers false when the table is full or the link
// that accepted it has been stopped. A stop moves the generation on before it asks the table's
// connections to close, so a connection entered here is either refused or asked.
bool admit(Lan& lan, std::uint64_t generation, std::uint32_t id, std::shared_ptr<Outbox> outbox) {
    std::lock_guard guard(lan.connections_lock);
    if (lan.generation.load() != generation) return false;
    if (lan.connections.size() >= kMaxConnections) return false;
    lan.connections.insert_or_assign(id, std::move(outbox));
    return true;
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, Env& env,
                                  std::uint64_t generation, core::CancelWatch stop) {
    // The stop signal closes the listener on its strand; the pending accept then ends.
    const auto key = stop.on_fire([acceptor] {
        asio::post(acceptor->get_executor(), [acceptor] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
        });
    });
    // Every connection on the runtime's serial context, beside the listener: a frame read, its
    // event and the answer written are then handled on one thread, with no wake-up between
    // threads per message. The strands keep each connection's handlers in order all the same.
    auto& serial = env.runtime.serial();
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(serial), kNoThrow);
        if (stop.fired() || !acceptor->is_open()) break;
        if (ec) {
            // Errors such as running out of descriptors persist for a while: pause rather than
            // spin on them.
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        const std::uint32_t id = env.state.next_id.fetch_add(1) + 1;
        auto outbox = std::make_shared<Outbox>(socket.get_executor());
        if (!admit(env.state, generation, id, outbox)) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), env, id, std::move(outbox)),
                       asio::detached);
    }
    stop.forget(key);
    boost::system::error_code ignored;
    acceptor->close(ignored);
}

// "lan-advert": whether the service stands on the network, under which names and addresses.
json::object advert_payload(const platform::AdvertState& now, std::uint16_t port) {
    json::object payload;
    payload["up"] = now.established;
    payload["port"] = port;
    payload["name"] = now.instance;
    payload["host"] = now.host + ".local";
    json::array addresses;
    for (const auto& address : now.addresses) addresses.emplace_back(address);
    payload["addresses"] = std::move(addresses);
    return payload;
}

// Publishes the service and keeps it while the link is still the one started as `generation`.
// On a thread of its own.
void advertise(Env& env, const platform::ServiceAdvert& advert, std::uint64_t generation) {
    // A start that has already lost publishes nothing: two publishers of one name would make
    // the responder rename the one that stays.
    if (env.state.generation.load() != generation) return;
    const std::uint16_t port = advert.port;
    auto published =
        env.advertise(advert, [&events = env.events, port](const platform::AdvertState& now) {
            events.emit("lan-advert", advert_payload(now, port));
        });
    if (!published) {
        json::object payload;
        payload["up"] = false;
        payload["port"] = port;
        payload["failure"] = published.error().text;
        env.events.emit("lan-advert", payload);
        return;
    }
    std::unique_ptr<platform::Advertisement> replaced = std::move(*published);
    {
        std::lock_guard guard(env.state.advert_lock);
        if (env.state.generation.load() == generation) std::swap(replaced, env.state.advert);
    }
    // `replaced` (a stale one, or this one when the link moved on meanwhile) is withdrawn here.
}

std::string listen_failure(const boost::system::error_code& ec) {
    return "Could not listen on this network: " + core::os_error_text(ec.value());
}

}  // namespace

bool is_link_id(std::string_view id) {
    if (id.size() < 8 || id.size() > 64) return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

platform::ServiceAdvert service_advert(std::string_view id, std::uint16_t port) {
    const std::string short_id(id.substr(0, 8));
    platform::ServiceAdvert advert;
    advert.instance = "Vellumtide " + short_id;
    advert.type = std::string(kServiceType);
    advert.host = "vellumtide-" + short_id;
    advert.port = port;
    advert.txt.emplace_back("id", std::string(id));
    return advert;
}

core::Result<std::uint16_t> start(Env& env, std::string_view id) {
    const std::uint64_t generation = stop(env);

    boost::system::error_code ec;
    const auto address = asio::ip::make_address(env.settings.bind_address, ec);
    if (ec) return core::fail(listen_failure(ec));
    auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(env.runtime.serial()));
    const tcp::endpoint endpoint(address, 0);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return core::fail(listen_failure(ec));
    const auto bound = acceptor->local_endpoint(ec);
    if (ec) return core::os_failure(ec.value());
    const std::uint16_t port = bound.port();

    // A stop or another start that began after this one's stop wins: this listener then ends
    // at once, as if stopped right after it started, and its port is not advertised.
    auto [trigger, watch] = core::make_cancel_signal();
    std::optional<core::CancelTrigger> previous;
    {
        std::lock_guard guard(env.state.shutdown_lock);
        if (env.state.generation.load() == generation) {
            previous = std::move(env.state.shutdown);
            env.state.shutdown = std::move(trigger);
        } else {
            previous = std::move(trigger);
        }
    }
    previous.reset();
    auto executor = acceptor->get_executor();
    asio::co_spawn(executor, accept_loop(std::move(acceptor), env, generation, std::move(watch)),
                   asio::detached);

    // From here phones can connect, advertised or not: a responder that fails leaves the link
    // unadvertised without a word to the web app. The responder's calls wait on the system's
    // mDNS daemon over the bus, which may hang: they run on a thread of their own, never on the
    // threads that the sockets share.
    if (env.advertise && env.state.generation.load() == generation) {
        // Once the runtime stops no thread is to be had: the link then runs unadvertised.
        (void)env.runtime.spawn_long([&env, advert = service_advert(id, port), generation] {
            advertise(env, advert, generation);
        });
    }
    return port;
}

std::uint64_t stop(Env& env) {
    Lan& lan = env.state;
    const std::uint64_t generation = lan.generation.fetch_add(1) + 1;
    std::unique_ptr<platform::Advertisement> advert;
    {
        std::lock_guard guard(lan.advert_lock);
        advert = std::move(lan.advert);
    }
    // Withdrawing joins the responder's thread, which may be waiting on the daemon: it ends on a
    // thread of its own, never on the UI thread that runs lan_stop.
    // (When the runtime is stopping the task is dropped unrun, which withdraws it here.)
    if (advert)
        (void)env.runtime.spawn_long([advert = std::move(advert)]() mutable { advert.reset(); });

    std::optional<core::CancelTrigger> shutdown;
    {
        std::lock_guard guard(lan.shutdown_lock);
        shutdown = std::move(lan.shutdown);
        lan.shutdown.reset();
    }
    if (shutdown) shutdown->fire();

    // Each connection keeps its place until its socket is closed, within the handshake limit.
    std::vector<std::shared_ptr<Outbox>> connections;
    {
        std::lock_guard guard(lan.connections_lock);
        for (const auto& [id, outbox] : lan.connections) connections.push_back(outbox);
    }
    for (const auto& outbox : connections) outbox->push_close();
    return generation;
}

}  // namespace vt::lan
