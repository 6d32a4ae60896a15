#pragma once
// A live agent endpoint in this process on a free loopback port, and a plain blocking client
// that sends raw bytes and reads the whole response.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "app/host.h"
#include "mcp/detail/endpoint.h"
#include "mcp/detail/handoff.h"
#include "wait.h"
#include "wire_texts.h"

namespace vt::mcp::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Endpoint {
    explicit Endpoint(Settings settings = quick_settings())
        : host(app::Settings{.dirs = core::app_dirs_under("/nonexistent"),
                             .mcp = settings,
                             .worker_threads = 2,
                             .blocking_threads = 1}) {
        events.set_observer([this](const std::string& name, const json::value& payload) {
            if (name != "mcp-request") return;
            std::function<void(const json::object&)> answer;
            {
                std::lock_guard guard(lock);
                requests.push_back(payload.as_object());
                answer = on_request;
            }
            if (answer) answer(payload.as_object());
        });
    }
    ~Endpoint() {
        stop(state.mcp);
        host.runtime().stop();
    }

    static Settings quick_settings() {
        Settings settings;
        settings.port = 0;
        return settings;
    }

    std::uint16_t start_listening() {
        auto started = start(context);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().text);
        return started ? *started : 0;
    }

    // Answers every request at once with status 200, its session id, and the event payload
    // (its id set to 0) as the body.
    void echo_requests() {
        on_request = [this](const json::object& payload) {
            json::object echoed = payload;
            echoed["id"] = 0;
            const auto* session = payload.if_contains("sessionId");
            respond(
                state.mcp, payload.at("id").as_uint64(), 200,
                session ? std::optional<std::string>(session->as_string().c_str()) : std::nullopt,
                json::serialize(echoed));
        };
    }

    std::size_t waiting() {
        std::lock_guard guard(state.mcp.pending_lock);
        return state.mcp.pending.size();
    }

    std::vector<json::object> seen() {
        std::lock_guard guard(lock);
        return requests;
    }

    app::Host host;
    AppState& state = host.state();
    bridge::EventHub& events = host.events();
    Env& context = host.mcp();
    std::mutex lock;  // guards requests and on_request
    std::vector<json::object> requests;
    std::function<void(const json::object&)> on_request;
};

// A client on its own io_context: blocking writes, and a read with a deadline.
struct Client {
    explicit Client(std::uint16_t port) {
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
    void end_sending() { socket.shutdown(tcp::socket::shutdown_send); }
    // Everything up to the server's close. A server that neither answers nor closes within
    // `deadline` fails the test and answers "NO RESPONSE".
    std::string response(std::chrono::milliseconds deadline = test_support::kPatience) {
        std::string out;
        bool closed = false;
        asio::async_read(socket, asio::dynamic_buffer(out),
                         [&](boost::system::error_code, std::size_t) { closed = true; });
        io.restart();
        io.run_for(deadline);
        if (closed) return out;
        socket.close();  // ends the read; its handler runs below
        io.restart();
        io.run();
        ADD_FAILURE() << "no response within " << deadline.count() << " ms";
        return "NO RESPONSE";
    }

    asio::io_context io;
    tcp::socket socket{io};
};

inline std::string exchange(std::uint16_t port, std::string_view request, bool end_sending) {
    Client client(port);
    client.send(request);
    if (end_sending) client.end_sending();
    return client.response();
}

inline std::string post(std::uint16_t port, std::string_view body,
                        std::string_view extra_headers = "") {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nAuthorization: Bearer VM-test\r\n" + std::string(extra_headers) +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

}  // namespace vt::mcp::testing
