#include "mcp/detail/endpoint.h"

#include <array>
#include <future>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "mcp/detail/handoff.h"
#include "mcp/detail/request.h"

namespace vt::mcp {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// After the response, what the agent still sends is read and discarded for a short while, so
// that closing with unread bytes does not reset the connection before the agent has read the
// response.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1 << 20;

// How long mcp_stop waits for the listening socket to be closed.
constexpr auto kCloseWait = std::chrono::seconds(1);

// Reads one request within the deadline: either a request to hand over or the error answer.
asio::awaitable<std::variant<Response, Request>> read_request(tcp::socket& socket,
                                                              std::chrono::milliseconds limit,
                                                              std::uint16_t port) {
    asio::steady_timer deadline(socket.get_executor());
    deadline.expires_after(limit);
    RequestReader reader(port);
    std::array<char, kReadChunk> chunk;
    for (;;) {
        auto raced = co_await (socket.async_read_some(asio::buffer(chunk), kNoThrow) ||
                               deadline.async_wait(kNoThrow));
        RequestReader::Step step;
        if (raced.index() == 1) {
            step = reader.deadline_passed();
        } else {
            const auto [ec, n] = std::get<0>(raced);
            if (ec == asio::error::eof) {
                step = reader.end_of_stream();
            } else if (ec) {
                step = reader.read_error();
            } else {
                step = reader.feed(std::string_view(chunk.data(), n));
            }
        }
        if (auto* answer = std::get_if<Response>(&step)) co_return std::move(*answer);
        if (auto* request = std::get_if<Request>(&step)) co_return std::move(*request);
    }
}

asio::awaitable<void> linger_and_close(tcp::socket& socket) {
    asio::steady_timer limit(socket.get_executor());
    limit.expires_after(kLingerTime);
    std::array<char, kReadChunk> sink;
    std::size_t drained = 0;
    while (drained < kLingerBytes) {
        auto raced = co_await (socket.async_read_some(asio::buffer(sink), kNoThrow) ||
                               limit.async_wait(kNoThrow));
        if (raced.index() == 1) break;
        const auto [ec, n] = std::get<0>(raced);
        if (ec) break;
        drained += n;
    }
    boost::system::error_code ignored;
    socket.close(ignored);
}

// One request, one response, then the connection is closed. Runs on the socket's own strand.
asio::awaitable<void> serve_connection(tcp::socket socket, Env& env, std::uint16_t port,
                                       std::uint64_t id) {
    auto read = co_await read_request(socket, env.settings.read_deadline, port);
    Response answer;
    if (auto* request = std::get_if<Request>(&read)) {
        answer = co_await hand_over(env, id, std::move(*request));
    } else {
        answer = std::move(std::get<Response>(read));
    }
    const std::string response = write_response(answer);
    co_await asio::async_write(socket, asio::buffer(response), kNoThrow);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await linger_and_close(socket);
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, Env& env,
                                  std::uint16_t port, core::CancelWatch stop,
                                  std::shared_ptr<std::promise<void>> closed) {
    // The stop signal closes the listener on its strand; the pending accept then ends.
    const auto key = stop.on_fire([acceptor, closed] {
        asio::post(acceptor->get_executor(), [acceptor, closed] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            closed->set_value();
        });
    });
    auto& worker = env.runtime.worker();
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(worker), kNoThrow);
        if (stop.fired() || !acceptor->is_open()) break;
        if (ec) {
            // Errors such as running out of descriptors persist for a while: pause rather than
            // spin on them.
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        boost::system::error_code peer_ec;
        const auto peer = socket.remote_endpoint(peer_ec);
        if (peer_ec || !is_loopback_peer(peer.address())) {
            boost::system::error_code ignored;
            socket.close(ignored);
            continue;
        }
        const auto id = env.state.next_id.fetch_add(1) + 1;
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serve_connection(std::move(socket), env, port, id),
                       asio::detached);
    }
    stop.forget(key);
    boost::system::error_code ignored;
    acceptor->close(ignored);
}

std::string port_taken(std::uint16_t port) {
    return "Port " + std::to_string(port) +
           " on this computer is taken by another program, so outside agents can't "
           "connect.";
}

}  // namespace

bool is_loopback_peer(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
    return address.is_v6() && address.to_v6() == asio::ip::address_v6::loopback();
}

core::Result<std::uint16_t> start(Env& env) {
    Mcp& mcp = env.state;
    // The check, the bind and the store happen under one lock (none of them waits), so two
    // starts at once agree on one listener instead of the second finding the port taken.
    std::lock_guard guard(mcp.listener_lock);
    if (mcp.listener) return mcp.listener->port;

    const std::uint16_t wanted = env.settings.port;
    auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(env.runtime.worker()));
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), wanted);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    const auto bound = ec ? tcp::endpoint() : acceptor->local_endpoint(ec);
    if (ec) return core::fail(port_taken(wanted));
    const std::uint16_t port = bound.port();

    auto [trigger, watch] = core::make_cancel_signal();
    auto closed = std::make_shared<std::promise<void>>();
    mcp.listener = RunningListener{std::move(trigger), closed->get_future().share(), port};
    auto executor = acceptor->get_executor();
    asio::co_spawn(executor,
                   accept_loop(std::move(acceptor), env, port, std::move(watch), std::move(closed)),
                   asio::detached);
    return port;
}

void stop(Mcp& mcp) {
    std::optional<RunningListener> listener;
    {
        std::lock_guard guard(mcp.listener_lock);
        listener = std::move(mcp.listener);
        mcp.listener.reset();
    }
    if (listener) {
        listener->trigger.fire();
        // The close runs on the listener's strand within moments; waiting for it means the
        // port is free again when mcp_stop answers, so an mcp_start right after it binds.
        listener->closed.wait_for(kCloseWait);
    }
    drop_waiting(mcp);
}

}  // namespace vt::mcp
