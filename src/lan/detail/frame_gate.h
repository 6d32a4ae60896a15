#pragma once
// The TCP stream under a connection's WebSocket stream. Every write through it goes out whole
// and one at a time, so that the connection task may write a batch of its own text frames
// straight to the socket, between the frames the WebSocket stream writes itself (its handshake
// answer, pongs and close frames), without the two ever interleaving. All of it runs on the
// connection's strand. Every write has a stall limit: one that moves no byte for that long
// closes the socket, which ends the connection.

#include <chrono>
#include <cstddef>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vt::lan {

class FrameGate {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    FrameGate(boost::asio::ip::tcp::socket socket, std::chrono::milliseconds stall_limit)
        : socket_(std::move(socket)),
          stall_limit_(stall_limit),
          stall_(socket_.get_executor()),
          turn_(socket_.get_executor(), 1) {}
    // Built in place under the WebSocket stream, never moved.
    FrameGate(FrameGate&&) = delete;
    FrameGate& operator=(FrameGate&&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    // The socket itself, for closing it and for the writes of whoever holds the gate.
    boost::asio::ip::tcp::socket& next_layer() { return socket_; }

    // Waits for the gate; then the caller may write to next_layer() until release().
    boost::asio::awaitable<void> acquire() {
        if (turn_.try_send(boost::system::error_code())) co_return;  // free: no wait at all
        (void)co_await turn_.async_send(boost::system::error_code(),
                                        boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    void release() {
        (void)turn_.try_receive([](boost::system::error_code) {});
    }

    // Writes all of `buffers` to the socket; a wait for room in the socket's send buffer that
    // lasts the stall limit closes the socket and answers timed_out. Only while holding the
    // gate. What the send buffer takes at once goes straight in, without a wait, a timer or a
    // round through the worker pool: that is nearly every write of a phone that reads.
    template <class ConstBuffers>
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_all(
        ConstBuffers buffers) {
        using namespace boost::asio::experimental::awaitable_operators;
        constexpr auto no_throw = boost::asio::as_tuple(boost::asio::use_awaitable);
        boost::beast::buffers_suffix<ConstBuffers> left(buffers);
        std::size_t done = 0;
        while (boost::beast::buffer_bytes(left) > 0) {
            boost::system::error_code ec;
            if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
            const std::size_t n = ec ? 0 : socket_.write_some(left, ec);
            done += n;
            left.consume(n);
            if (!ec) continue;
            if (ec != boost::asio::error::would_block && ec != boost::asio::error::try_again)
                co_return std::tuple(ec, done);
            stall_.expires_after(stall_limit_);
            auto step =
                co_await (socket_.async_wait(boost::asio::socket_base::wait_write, no_throw) ||
                          stall_.async_wait(no_throw));
            if (step.index() == 1) {
                boost::system::error_code ignored;
                socket_.close(ignored);
                co_return std::tuple(boost::system::error_code(boost::asio::error::timed_out),
                                     done);
            }
            if (const auto [waited] = std::get<0>(step); waited) co_return std::tuple(waited, done);
        }
        co_return std::tuple(boost::system::error_code(), done);
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    // Writes all of `buffers` once the gate is free, and answers their whole size.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        using Signature = void(boost::system::error_code, std::size_t);
        return boost::asio::async_initiate<Token, Signature>(
            [this](auto handler, ConstBuffers buffers) {
                auto executor =
                    boost::asio::get_associated_executor(handler, socket_.get_executor());
                boost::asio::co_spawn(
                    socket_.get_executor(), write_whole(std::move(buffers)),
                    boost::asio::bind_executor(
                        executor,
                        [handler = std::move(handler)](
                            std::exception_ptr,
                            std::tuple<boost::system::error_code, std::size_t> written) mutable {
                            std::move(handler)(std::get<0>(written), std::get<1>(written));
                        }));
            },
            token, buffers);
    }

private:
    template <class ConstBuffers>
    boost::asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_whole(
        ConstBuffers buffers) {
        co_await acquire();
        auto written = co_await write_all(buffers);
        release();
        co_return written;
    }

    boost::asio::ip::tcp::socket socket_;
    const std::chrono::milliseconds stall_limit_;
    boost::asio::steady_timer stall_;  // the running write's stall limit
    // One slot: full while someone writes.
    boost::asio::experimental::channel<void(boost::system::error_code)> turn_;
};

// The WebSocket stream's closing steps reach the socket under the gate.
inline void teardown(boost::beast::role_type role, FrameGate& gate, boost::system::error_code& ec) {
    boost::beast::websocket::teardown(role, gate.next_layer(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, FrameGate& gate, Handler&& handler) {
    boost::beast::websocket::async_teardown(role, gate.next_layer(),
                                            std::forward<Handler>(handler));
}

}  // namespace vt::lan
