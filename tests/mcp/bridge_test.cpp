// The bridge's limits: the waiting table of 16, the answer wait, mcp_stop, one-shot slots,
// the read deadline and the listener's life.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>

#include "endpoint_fixture.h"

namespace vt::mcp::testing {
namespace {

using namespace std::chrono_literals;

// Agents that post and wait on their own threads.
struct Agents {
    explicit Agents(std::uint16_t p) : port(p) {}
    void post_one(std::string body = "{}") {
        answers.push_back(std::async(std::launch::async, [port = port, body] {
            return exchange(port, post(port, body), false);
        }));
    }
    std::uint16_t port;
    std::vector<std::future<std::string>> answers;
};

using test_support::wait_until;

// Waits until `waiting` agents wait and the web app has seen `seen` requests in all. Both are
// needed: a request joins the waiting table before its event reaches the web app.
bool wait_for(Endpoint& endpoint, std::size_t waiting, std::size_t seen) {
    return wait_until(
        [&] { return endpoint.waiting() == waiting && endpoint.seen().size() == seen; },
        std::to_string(waiting) + " waiting agents and " + std::to_string(seen) + " requests seen");
}

// An agent's whole response, or "NO ANSWER" (and a failure) when it never came.
std::string answer_of(std::future<std::string>& answer) {
    return test_support::get_within(answer, "an agent's response").value_or("NO ANSWER");
}

const std::string kBusy =
    http("429 Too Many Requests",
         error_body("Too many requests at once. Wait for an answer, then ask again."));
const std::string kStopped =
    http("503 Service Unavailable", error_body("Vellumtide stopped listening for agents."));
const std::string kLate =
    http("504 Gateway Timeout", error_body("Vellumtide did not answer in time."));

TEST(McpBridge, SeventeenthWaitingAgentIsRefusedUntilOneIsAnswered) {
    Endpoint endpoint;
    const auto port = endpoint.start_listening();
    Agents agents(port);
    for (int i = 0; i < 16; ++i) agents.post_one();
    ASSERT_TRUE(wait_for(endpoint, 16, 16));

    EXPECT_EQ(exchange(port, post(port, "{}"), false), kBusy);
    EXPECT_EQ(endpoint.seen().size(), 16u);  // the 17th never reached the web app

    const auto first = endpoint.seen().front().at("id").as_uint64();
    EXPECT_TRUE(respond(endpoint.state.mcp, first, 200, "s1", "{\"r\":1}"));
    EXPECT_FALSE(respond(endpoint.state.mcp, first, 200, std::nullopt, "again"));
    EXPECT_FALSE(respond(endpoint.state.mcp, 999999, 200, std::nullopt, "never"));
    ASSERT_TRUE(wait_until([&] { return endpoint.waiting() == 15; }, "15 waiting agents"));

    agents.post_one();
    ASSERT_TRUE(wait_for(endpoint, 16, 17));

    stop(endpoint.state.mcp);
    int answered = 0, stopped = 0;
    for (auto& answer : agents.answers) {
        const auto text = answer_of(answer);
        answered += text == http("200 OK", "{\"r\":1}", "Mcp-Session-Id: s1\r\n");
        stopped += text == kStopped;
    }
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(stopped, 16);
}

TEST(McpBridge, StopAnswersEveryWaitingAgentAndForgetsTheirIds) {
    Endpoint endpoint;
    const auto port = endpoint.start_listening();
    Agents agents(port);
    for (int i = 0; i < 3; ++i) agents.post_one();
    ASSERT_TRUE(wait_for(endpoint, 3, 3));

    stop(endpoint.state.mcp);
    for (auto& answer : agents.answers) EXPECT_EQ(answer_of(answer), kStopped);
    for (const auto& request : endpoint.seen()) {
        EXPECT_FALSE(
            respond(endpoint.state.mcp, request.at("id").as_uint64(), 200, std::nullopt, "{}"));
    }
    EXPECT_EQ(endpoint.waiting(), 0u);
    // The listener is gone too.
    asio::io_context io;
    boost::system::error_code ec;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST(McpBridge, AnswersAfterTheWaitAndOversizedAnswersComeTooLate) {
    struct Row {
        const char* name;
        std::size_t body_size;
        // How long the agent waits for the web app: rows answered in time wait far longer than
        // any machine takes to hand over 8 MB, the others only as long as they must.
        std::chrono::milliseconds answer_wait;
        bool answer_in_time;
        bool delivered;
    };
    const Row rows[] = {
        {"8000000 bytes in time", 8000000, 120s, true, true},
        {"8000001 bytes", 8000001, 300ms, true, false},
        {"after the wait", 2, 300ms, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Settings settings = Endpoint::quick_settings();
        settings.answer_wait = row.answer_wait;
        Endpoint endpoint(settings);
        const auto port = endpoint.start_listening();
        Agents agents(port);
        agents.post_one();
        ASSERT_TRUE(wait_for(endpoint, 1, 1));
        const auto id = endpoint.seen().back().at("id").as_uint64();
        if (!row.answer_in_time) {
            ASSERT_TRUE(
                wait_until([&] { return endpoint.waiting() == 0; }, "the agent to give up"));
        }
        const std::string body(row.body_size, 'a');
        EXPECT_EQ(respond(endpoint.state.mcp, id, 200, std::nullopt, body), row.delivered);
        EXPECT_EQ(answer_of(agents.answers[0]), row.delivered ? http("200 OK", body) : kLate);
        EXPECT_EQ(endpoint.waiting(), 0u);
    }
}

TEST(McpBridge, SlowHeadIsCutOffAtTheDeadline) {
    Settings settings = Endpoint::quick_settings();
    settings.read_deadline = 400ms;
    Endpoint endpoint(settings);
    const auto port = endpoint.start_listening();
    Client client(port);
    const std::string request = post(port, "{}");
    // One byte at a time, far slower than the deadline allows; the server cuts it off.
    boost::system::error_code ec;
    for (char byte : request) {
        asio::write(client.socket, asio::buffer(&byte, 1), ec);
        if (ec) break;
        std::this_thread::sleep_for(100ms);
        if (client.socket.available(ec) > 0) break;
    }
    EXPECT_EQ(client.response(),
              http("400 Bad Request", error_body("The request did not arrive in time.")));
    EXPECT_TRUE(endpoint.seen().empty());
}

// Open descriptors of this process: a connection the endpoint failed to close would stay here.
std::size_t open_descriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
}

// A thousand agents one after another, answered 200 and 202 in turn: each gets its answer, and
// neither a waiting slot nor a socket outlives its request.
TEST(McpBridge, AThousandRequestsLeaveNothingWaitingAndNothingOpen) {
    Endpoint endpoint;
    endpoint.on_request = [&](const json::object& payload) {
        const auto id = payload.at("id").as_uint64();
        respond(endpoint.state.mcp, id, id % 2 ? 200 : 202, std::nullopt, id % 2 ? "{}" : "");
    };
    const auto port = endpoint.start_listening();
    // One warm-up exchange, so that descriptors the runtime opens once are counted before.
    ASSERT_EQ(exchange(port, post(port, "{}"), false), http("200 OK", "{}"));
    const std::size_t open_before = open_descriptors();
    int ok = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto text = exchange(port, post(port, "{}"), false);
        ok += text == http("200 OK", "{}") || text == http("202 Accepted", "");
    }
    EXPECT_EQ(ok, 1000);
    EXPECT_EQ(endpoint.waiting(), 0u);
    // The server closes its side after writing; allow the last close to land.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= open_before; },
                           "the endpoint to close its sockets"))
        << open_descriptors() << " open, " << open_before << " before";
}

TEST(McpListener, StartTwiceKeepsOneListenerAndABusyPortIsReported) {
    Endpoint endpoint;
    const auto port = endpoint.start_listening();
    EXPECT_EQ(endpoint.start_listening(), port);

    // A second endpoint on the port the first holds fails and stores nothing.
    Settings settings = Endpoint::quick_settings();
    settings.port = port;
    Endpoint other(settings);
    const auto refused = start(other.context);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "Port " + std::to_string(port) +
                                        " on this computer is taken by another program, so "
                                        "outside agents can't connect.");
    EXPECT_FALSE(other.state.mcp.listener.has_value());

    // After a stop the same port can be listened on again.
    stop(endpoint.state.mcp);
    EXPECT_FALSE(endpoint.state.mcp.listener.has_value());
    other.echo_requests();
    ASSERT_EQ(other.start_listening(), port);
    EXPECT_EQ(exchange(port, post(port, "{}"), false),
              http("200 OK", R"({"id":0,"authorization":"VM-test","body":"{}"})"));
}

TEST(McpEndpoint, StartsAtOnceAgreeOnOneListener) {
    Endpoint endpoint;
    for (int round = 0; round < 20; ++round) {
        std::array<core::Result<std::uint16_t>, 2> started{core::fail(""), core::fail("")};
        std::thread a([&] { started[0] = start(endpoint.context); });
        std::thread b([&] { started[1] = start(endpoint.context); });
        a.join();
        b.join();
        ASSERT_TRUE(started[0]) << started[0].error().text;
        ASSERT_TRUE(started[1]) << started[1].error().text;
        EXPECT_EQ(*started[0], *started[1]);
        stop(endpoint.state.mcp);
    }
}

}  // namespace
}  // namespace vt::mcp::testing
