#include "lan/detail/connection.h"

#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace vt::lan {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using Socket = websocket::stream<tcp::socket>;

json::object sock_payload(std::uint32_t id) {
    json::object payload;
    payload["sock"] = id;
    return payload;
}

// Takes the connection's entry out of the table, if it is still there.
void forget(Lan& lan, std::uint32_t id, const std::shared_ptr<Outbox>& outbox) {
    std::lock_guard guard(lan.connections_lock);
    const auto it = lan.connections.find(id);
    if (it != lan.connections.end() && it->second == outbox) lan.connections.erase(it);
}

// Every text message of at most kMaxText bytes becomes "lan-frame"; anything else ends the read
// side (over-long texts are cut off by the stream's message limit and never delivered). Pings
// are answered by the stream itself.
asio::awaitable<void> read_frames(Socket& ws, Env& env, std::uint32_t id) {
    beast::flat_buffer buffer;
    for (;;) {
        const auto [ec, n] = co_await ws.async_read(buffer, kNoThrow);
        if (ec || !ws.got_text()) co_return;
        json::object payload = sock_payload(id);
        const auto data = buffer.cdata();
        payload["text"] = std::string_view(static_cast<const char*>(data.data()), data.size());
        buffer.consume(buffer.size());
        env.events.emit("lan-frame", payload);
    }
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, Env& env, std::uint32_t id,
                                       std::shared_ptr<Outbox> outbox) {
    const auto executor = socket.get_executor();
    Socket ws(std::move(socket));
    // The handshake limit bounds the opening handshake (the stream closes the socket when it
    // passes) and the closing one; once open there is no idle limit and we send no pings.
    websocket::stream_base::timeout limits;
    limits.handshake_timeout = env.settings.handshake_limit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    ws.read_message_max(kMaxText);
    // A text goes out as one frame, as it was given.
    ws.auto_fragment(false);

    if (const auto [ec] = co_await ws.async_accept(kNoThrow); ec) {
        outbox->end();
        forget(env.state, id, outbox);
        co_return;
    }
    env.events.emit("lan-open", sock_payload(id));

    // The read side runs beside this loop on the same strand; this loop is the only writer.
    bool reading = true;
    asio::co_spawn(executor, read_frames(ws, env, id), [&reading, outbox](std::exception_ptr) {
        reading = false;
        outbox->wake();
    });
    while (reading) {
        auto item = outbox->pop();
        if (!item) {
            co_await outbox->wait();
            continue;
        }
        if (item->kind == Outbox::Item::Kind::Close) break;
        const auto [ec, n] = co_await ws.async_write(asio::buffer(item->text), kNoThrow);
        if (ec) break;
    }
    outbox->end();

    // A close frame without a status code; errors are ignored.
    if (ws.is_open()) (void)co_await ws.async_close(websocket::close_reason(), kNoThrow);
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    while (reading) co_await outbox->wait();

    forget(env.state, id, outbox);
    env.events.emit("lan-closed", sock_payload(id));
}

}  // namespace vt::lan
