// The agent endpoint under load, against a minimal HTTP echo server in the same process and run.
// A responder answers every request at once (inside the event), so what is measured is the
// endpoint itself: reading and checking, the bridge's table and slot, writing, closing.
// Prints requests per second and latency percentiles of both, and the endpoint's added latency.
//
// usage: mcp_bench [requests per round, default 4000]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "app/host.h"
#include "mcp/detail/endpoint.h"
#include "mcp/detail/handoff.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace vt;
using Clock = std::chrono::steady_clock;

namespace {

// Completes with a tuple that holds the error code, so a closed connection is an ordinary value to
// test and not an exception inside a coroutine.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The baseline: reads a head and a Content-Length body, echoes the body, closes.
asio::awaitable<void> echo_connection(tcp::socket socket) {
    std::string buffer;
    std::array<char, 8192> chunk;
    // npos means the head is not complete yet; length stays 0 for a request without a
    // Content-Length.
    std::size_t head_end = std::string::npos, length = 0;
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);
        if (ec) co_return;
        buffer.append(chunk.data(), n);
        if (head_end == std::string::npos) {
            head_end = buffer.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            // The match is exact in case and spacing, which is enough for what request_to writes.
            // A hit past head_end would be part of the body and is ignored. The name with its
            // colon and space is 16 characters long, and stoul stops at the line end.
            const auto at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < head_end)
                length = std::stoul(buffer.substr(at + 16));
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 150 and the 58-byte body
        // main sends, reading goes on until 212 bytes are there, however the network splits them.
        if (buffer.size() >= head_end + 4 + length) break;
    }
    const std::string body = buffer.substr(head_end + 4, length);
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    co_await asio::async_write(socket, asio::buffer(response), kNoThrow);
    boost::system::error_code ignored;
    // Ending the sending side gives the client the end of file it reads up to; the socket is then
    // held until the client closes.
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await socket.async_read_some(asio::buffer(chunk), kNoThrow);  // the client's close
}

asio::awaitable<void> echo_server(tcp::acceptor& acceptor) {
    for (;;) {
        // Each connection gets a strand of its own: its steps never overlap, while different
        // connections may run on different worker threads.
        auto [ec, socket] =
            co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kNoThrow);
        // Closing the acceptor at the end of main makes the pending accept fail, which is how this
        // loop ends.
        if (ec) co_return;
        // Taken before the socket is moved, because the order in which function arguments are
        // evaluated is not fixed.
        auto executor = socket.get_executor();
        asio::co_spawn(executor, echo_connection(std::move(socket)), asio::detached);
    }
}

// Both servers get the same request but for the port in the Host line, so neither has more to read
// for its figures.
std::string request_to(std::uint16_t port, const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer VM-bench\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request on a fresh connection, to the server's close; microseconds.
double one_request(asio::io_context& io, std::uint16_t port, const std::string& request) {
    // The clock starts before the connect, so setting up the connection is part of each figure.
    const auto began = Clock::now();
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket, asio::buffer(request));
    std::string response;
    boost::system::error_code ec;
    // The end of file is the normal end here, so the error goes into ec and does not throw; the
    // check below decides whether the answer counts.
    asio::read(socket, asio::dynamic_buffer(response), ec);
    // Compares the 15 characters of the status line. Any other answer ends the program, so a
    // refused request cannot pass as a fast one.
    if (response.compare(0, 15, "HTTP/1.1 200 OK") != 0) std::abort();
    return std::chrono::duration<double, std::micro>(Clock::now() - began).count();
}

// Sorts a copy, so the caller's samples keep their order. With the default 20,000 samples, p =
// 0.99 picks index 19,800; the min keeps p = 1 inside the vector. v must not be empty.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = 5;
    const int per_round = argc > 1 ? std::atoi(argv[1]) : 4000;

    app::Settings settings{
        .dirs = core::app_dirs_under("/nonexistent"), .worker_threads = 2, .blocking_threads = 1};
    // Port 0 lets the system pick a free port; the one in use comes back from mcp::start.
    settings.mcp.port = 0;
    app::Host host(std::move(settings));
    AppState& state = host.state();
    core::Runtime& runtime = host.runtime();
    // Answers whatever event arrives, without looking at its name, by sending the request's own
    // body back under its id. It is set before the endpoint starts, so no request can come in with
    // nobody to answer it.
    host.events().set_observer([&](const std::string&, const json::value& payload) {
        const auto& p = payload.as_object();
        mcp::respond(state.mcp, p.at("id").as_uint64(), 200, std::nullopt,
                     std::string(p.at("body").as_string()));
    });
    const auto endpoint_port = *mcp::start(host.mcp());

    // The baseline runs on the host's own worker threads, so both servers have the same threads to
    // work with.
    tcp::acceptor acceptor(asio::make_strand(runtime.worker()),
                           tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const auto echo_port = acceptor.local_endpoint().port();
    asio::co_spawn(acceptor.get_executor(), echo_server(acceptor), asio::detached);

    const std::string body = R"({"jsonrpc":"2.0","id":7,"method":"tools/list","params":{}})";
    const std::string to_endpoint = request_to(endpoint_port, body);
    const std::string to_echo = request_to(echo_port, body);
    // Never run: one_request uses blocking calls only, and the sockets just need a context to
    // belong to.
    asio::io_context io;
    for (int i = 0; i < 200; ++i) {  // warm-up
        one_request(io, endpoint_port, to_endpoint);
        one_request(io, echo_port, to_echo);
    }

    // Rounds alternate between the two servers so that drifts of the machine hit both alike.
    std::vector<double> endpoint_us, echo_us;
    // Requests go out one at a time, so requests per second is the inverse of the mean latency,
    // not a limit under parallel load.
    double endpoint_seconds = 0, echo_seconds = 0;
    for (int r = 0; r < rounds; ++r) {
        auto began = Clock::now();
        for (int i = 0; i < per_round; ++i)
            endpoint_us.push_back(one_request(io, endpoint_port, to_endpoint));
        endpoint_seconds += std::chrono::duration<double>(Clock::now() - began).count();
        began = Clock::now();
        for (int i = 0; i < per_round; ++i) echo_us.push_back(one_request(io, echo_port, to_echo));
        echo_seconds += std::chrono::duration<double>(Clock::now() - began).count();
    }
    const double n = double(rounds) * per_round;
    std::printf("%-10s %12s %10s %10s\n", "server", "requests/s", "p50 us", "p99 us");
    std::printf("%-10s %12.0f %10.1f %10.1f\n", "endpoint", n / endpoint_seconds,
                percentile(endpoint_us, 0.50), percentile(endpoint_us, 0.99));
    std::printf("%-10s %12.0f %10.1f %10.1f\n", "echo", n / echo_seconds, percentile(echo_us, 0.50),
                percentile(echo_us, 0.99));
    // These are differences between percentiles, not percentiles of differences: 180 us against
    // 120 us prints 60 us. A throughput ratio below 1 means the endpoint is the slower one.
    std::printf("added by the endpoint: p50 %.1f us, p99 %.1f us; throughput ratio %.2f\n",
                percentile(endpoint_us, 0.50) - percentile(echo_us, 0.50),
                percentile(endpoint_us, 0.99) - percentile(echo_us, 0.99),
                (n / endpoint_seconds) / (n / echo_seconds));
    {
        // The worker threads are still running here, so the table is read under its lock.
        std::lock_guard guard(state.mcp.pending_lock);
        std::printf("waiting requests left: %zu\n", state.mcp.pending.size());
    }
    mcp::stop(state.mcp);
    boost::system::error_code ignored;
    // Closed on the acceptor's own strand, where echo_server waits in its accept, so the two do
    // not touch it at the same time. The closure refers to locals of main, so the runtime is
    // stopped before they go out of scope.
    asio::post(acceptor.get_executor(), [&] { acceptor.close(ignored); });
    runtime.stop();
    return 0;
}
