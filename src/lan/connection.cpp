#include "lan/detail/connection.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/room.h"
#include "lan/detail/frame_gate.h"

namespace vt::lan {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using Socket = websocket::stream<FrameGate>;

// A server's text frame: final, unmasked, without extensions (none is ever agreed).
void append_text_frame(std::string& out, std::string_view text) {
    const std::size_t n = text.size();
    out.push_back(char(0x81));
    if (n < 126) {
        out.push_back(char(n));
    } else if (n <= 0xFFFF) {
        out.push_back(char(126));
        out.push_back(char(n >> 8));
        out.push_back(char(n & 0xFF));
    } else {
        out.push_back(char(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(char((n >> shift) & 0xFF));
    }
    out.append(text);
}

// Writes the texts as one batch of frames, unless the stream has begun closing (a close frame
// it sent must be the last frame).
asio::awaitable<boost::system::error_code> write_texts(Socket& ws, const std::string& frames) {
    FrameGate& gate = ws.next_layer();
    co_await gate.acquire();
    boost::system::error_code ec = websocket::error::closed;
    if (ws.is_open()) std::tie(ec, std::ignore) = co_await gate.write_all(asio::buffer(frames));
    gate.release();
    co_return ec;
}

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

// The read side's questions to the pages whether they have room: each numbered, and the
// highest number answered so far (answers may come late, from any thread, and out of order).
struct RoomAsks {
    std::uint64_t asked = 0;  // only the read side
    std::atomic<std::uint64_t> answered{0};
};

// Whether every listening page has room now, without waiting. Any thread.
bool room_now(bridge::EventHub& events, const std::shared_ptr<RoomAsks>& asks) {
    const std::uint64_t n = ++asks->asked;
    events.when_room([asks, n] {
        std::uint64_t seen = asks->answered.load();
        while (seen < n && !asks->answered.compare_exchange_weak(seen, n)) {
        }
    });
    return asks->answered.load() >= n;
}

// Every text message of at most kMaxText bytes becomes "lan-frame"; anything else ends the read
// side (over-long texts are cut off by the stream's message limit and never delivered). Pings
// are answered by the stream itself. A page that falls behind stops the reading until it has
// caught up: the phone is then slowed by TCP rather than the frames piling up here. When the
// pages have room, which is nearly always, the read follows at once, without a round through
// the worker pool's queue.
asio::awaitable<void> read_frames(Socket& ws, Env& env, std::uint32_t id) {
    beast::flat_buffer buffer;
    const std::string event = "lan-frame";
    const auto asks = std::make_shared<RoomAsks>();
    for (;;) {
        if (!room_now(env.events, asks))
            co_await bridge::room([&events = env.events](auto go) { events.when_room(go); });
        const auto [ec, n] = co_await ws.async_read(buffer, kNoThrow);
        if (ec || !ws.got_text()) co_return;
        json::object payload = sock_payload(id);
        const auto data = buffer.cdata();
        payload["text"] = std::string_view(static_cast<const char*>(data.data()), data.size());
        buffer.consume(buffer.size());
        env.events.emit(event, json::value(std::move(payload)));
    }
}

// The stream, and the deadline of a close that was asked for.
struct Wire {
    Wire(tcp::socket socket, std::chrono::milliseconds stall_limit)
        : ws(std::move(socket), stall_limit), close_deadline(ws.get_executor()) {}
    Socket ws;
    asio::steady_timer close_deadline;
    bool armed = false;  // the close deadline runs
};

// A close asked for must end the connection within the limit, whatever its writes wait for:
// once the deadline passes the socket is closed, which fails them. On the strand.
void arm_close_deadline(const std::shared_ptr<Wire>& wire, std::chrono::milliseconds limit) {
    if (std::exchange(wire->armed, true)) return;
    wire->close_deadline.expires_after(limit);
    wire->close_deadline.async_wait(
        [weak = std::weak_ptr<Wire>(wire)](boost::system::error_code ec) {
            if (ec) return;
            if (const auto wire = weak.lock()) {
                boost::system::error_code ignored;
                beast::get_lowest_layer(wire->ws).close(ignored);
            }
        });
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, Env& env, std::uint32_t id,
                                       std::shared_ptr<Outbox> outbox) {
    const auto executor = socket.get_executor();
    const auto wire = std::make_shared<Wire>(std::move(socket), env.settings.stall_limit);
    Socket& ws = wire->ws;
    outbox->on_closing(
        [weak = std::weak_ptr<Wire>(wire), executor, limit = env.settings.handshake_limit] {
            asio::post(executor, [weak, limit] {
                if (const auto wire = weak.lock()) arm_close_deadline(wire, limit);
            });
        });
    // The handshake limit bounds the opening handshake (the stream closes the socket when it
    // passes) and the closing one; once open there is no idle limit and we send no pings.
    websocket::stream_base::timeout limits;
    limits.handshake_timeout = env.settings.handshake_limit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    ws.read_message_max(kMaxText);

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
    // Whatever queued up while the last batch was written goes out as the next, in writes of
    // up to kBatch bytes: one write for many texts when the web app sends faster than one write
    // takes.
    constexpr std::size_t kBatch = 256 * 1024;
    std::string frames;
    std::deque<Outbox::Item> items;  // kept from batch to batch, with its storage
    bool closing = false;
    while (reading && !closing) {
        // Let the read side first turn what it has already received into answers, as long as
        // it keeps adding to the queue: one write then carries them all.
        // Deferred, not posted: the strand carries on on this thread after the read side's
        // turn, rather than waking another thread of the pool to take it over.
        for (std::size_t seen = 0, queued = outbox->size(); queued != seen;
             seen = queued, queued = outbox->size())
            co_await asio::defer(executor, asio::use_awaitable);
        outbox->take(items);
        if (items.empty()) {
            co_await outbox->wait();
            continue;
        }
        bool failed = false;
        for (auto it = items.begin(); it != items.end() && !closing && !failed;) {
            frames.clear();
            std::size_t texts = 0;
            for (; it != items.end() && frames.size() < kBatch; ++it) {
                if (it->kind == Outbox::Item::Kind::Close) {
                    closing = true;
                    break;
                }
                append_text_frame(frames, it->text);
                texts += it->text.size();
            }
            if (!frames.empty()) failed = bool(co_await write_texts(ws, frames));
            outbox->sent(texts);
            // An overflow drops what this task has taken but not yet written, too.
            if (outbox->closing() == Outbox::Closing::Overflow) closing = true;
        }
        if (failed) break;
        if (frames.capacity() > 4 * kBatch) frames = std::string();
    }
    const bool overflow = outbox->closing() == Outbox::Closing::Overflow;
    outbox->end();

    // A close frame, without a status code unless the phone read too slowly; errors are
    // ignored. Whatever the phone does, the socket is closed within the limit.
    arm_close_deadline(wire, env.settings.handshake_limit);
    const websocket::close_reason reason =
        overflow ? websocket::close_reason(websocket::close_code::policy_error)
                 : websocket::close_reason();
    if (ws.is_open()) (void)co_await ws.async_close(reason, kNoThrow);
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    while (reading) co_await outbox->wait();

    forget(env.state, id, outbox);
    env.events.emit("lan-closed", sock_payload(id));
}

}  // namespace vt::lan
