// The pipelined WebSocket client of lan_bench, in a process of its own so that it takes no CPU
// from the server it measures: the same client drives the host and the Node `ws` peer.
//
// usage: lan_client <port> <messages> <window>   -> {"messagesPerSecond":...}
//        lan_client <port> <messages> 1          -> also {"p50us":...,"p99us":...}
// With a window of 1 each round trip is timed on its own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// About what a phone's small request is: a short JSON text.
const std::string kText =
    R"({"kind":"frame","n":0,"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})";

struct Run {
    websocket::stream<tcp::socket>& ws;
    long total;
    long window;
    long sent = 0;
    long received = 0;
    asio::steady_timer room;  // cancelled when a reply makes room in the window
    std::vector<double> trips_us;
    std::vector<Clock::time_point> sent_at;
    bool failed = false;
};

asio::awaitable<void> writer(Run& run) {
    while (run.sent < run.total && !run.failed) {
        if (run.sent - run.received >= run.window) {
            run.room.expires_at(Clock::time_point::max());
            (void)co_await run.room.async_wait(kNoThrow);
            continue;
        }
        run.sent_at[run.sent] = Clock::now();
        ++run.sent;
        const auto [ec, n] = co_await run.ws.async_write(asio::buffer(kText), kNoThrow);
        if (ec) run.failed = true;
    }
}

asio::awaitable<void> reader(Run& run) {
    beast::flat_buffer buffer;
    while (run.received < run.total) {
        const auto [ec, n] = co_await run.ws.async_read(buffer, kNoThrow);
        if (ec) {
            run.failed = true;
            run.room.cancel();
            co_return;
        }
        buffer.consume(buffer.size());
        run.trips_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - run.sent_at[run.received])
                .count());
        ++run.received;
        run.room.cancel();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    boost::system::error_code ec;
    ws.next_layer().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1]))}, ec);
    if (!ec) ws.handshake("127.0.0.1", "/", ec);
    if (ec) {
        std::fprintf(stderr, "%s\n", ec.message().c_str());
        return 1;
    }
    ws.text(true);
    Run run{ws, std::atol(argv[2]), std::atol(argv[3]), 0, 0, asio::steady_timer(io), {}, {}};
    run.sent_at.resize(run.total);
    run.trips_us.reserve(run.total);
    const auto start = Clock::now();
    asio::co_spawn(io, writer(run), asio::detached);
    asio::co_spawn(io, reader(run), asio::detached);
    io.run();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (run.failed) return 1;
    std::sort(run.trips_us.begin(), run.trips_us.end());
    const auto pct = [&](double p) {
        return run
            .trips_us[std::min(run.trips_us.size() - 1, std::size_t(run.trips_us.size() * p))];
    };
    std::printf("{\"messagesPerSecond\":%.0f,\"p50us\":%.0f,\"p99us\":%.0f}\n", run.total / seconds,
                pct(0.5), pct(0.99));
    ws.close(websocket::close_code::normal, ec);
    return 0;
}
