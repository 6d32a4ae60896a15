// home_udp and home_local_address: datagrams to devices on the home network, the answers that
// come back within a short window, and this computer's own address there.

#include <array>
#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base64.h"
#include "core/os_error.h"
#include "home/detail/commands.h"
#include "home/detail/fence.h"

namespace vt::home {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace asio::experimental::awaitable_operators;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// The address the system is asked to route to: TEST-NET-1, never on anyone's network, so the
// answer is the local address of the route traffic would take.
constexpr std::uint32_t kRouteProbe = 0xC0000201;  // 192.0.2.1
constexpr std::uint16_t kRouteProbePort = 9;

std::string os_text(const boost::system::error_code& ec) {
    return core::os_error_text(ec.value());
}

json::value answer_of(const udp::endpoint& sender, std::span<const std::uint8_t> bytes) {
    return json::object{{"host", sender.address().to_string()},
                        {"port", sender.port()},
                        {"b64", core::base64_encode(bytes)}};
}

// Sends the plan's datagrams in order and collects what comes back until the window after the
// last send ends. Runs on the worker pool; owns its socket, which closes on every way out.
asio::awaitable<core::Result<json::value>> exchange(UdpPlan plan) {
    udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), plan.bind_port), ec);
    if (ec) co_return core::fail("Could not listen for home devices: " + os_text(ec));
    if (socket.set_option(asio::socket_base::broadcast(true), ec); ec)
        co_return core::fail(os_text(ec));

    for (const Datagram& d : plan.datagrams) {
        const udp::endpoint to(asio::ip::address_v4(d.address), d.port);
        auto [sent_ec, n] = co_await socket.async_send_to(asio::buffer(d.bytes), to, kNoThrow);
        if (sent_ec)
            co_return core::fail("Could not reach " + dotted_quad(d.address) + ": " +
                                 os_text(sent_ec));
    }

    json::array answers;
    asio::steady_timer window(socket.get_executor());
    window.expires_after(std::chrono::milliseconds(plan.listen_ms));
    // One byte more than the largest answer, so that a datagram the buffer would cut short is
    // seen as too long rather than reported cut.
    std::vector<std::uint8_t> buffer(kMaxAnswerSize + 1);
    udp::endpoint sender;
    while (answers.size() < kMaxAnswers &&
           window.expiry() > asio::steady_timer::clock_type::now()) {
        auto raced = co_await (socket.async_receive_from(asio::buffer(buffer), sender, kNoThrow) ||
                               window.async_wait(kNoThrow));
        if (raced.index() == 1) break;
        const auto [received_ec, n] = std::get<0>(raced);
        // A port-unreachable report for an earlier send and the like: listening goes on.
        if (received_ec || n > kMaxAnswerSize) continue;
        const auto from = sender.address();
        if (!from.is_v4() || !is_home_ipv4(from.to_v4().to_uint())) continue;
        answers.push_back(answer_of(sender, std::span(buffer.data(), n)));
    }
    co_return json::value(std::move(answers));
}

json::value local_address() {
    asio::io_context context;
    udp::socket socket(context);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec);
    // Connecting a datagram socket sends nothing: it only makes the system choose the route.
    if (!ec) socket.connect(udp::endpoint(asio::ip::address_v4(kRouteProbe), kRouteProbePort), ec);
    if (ec) return nullptr;
    const auto local = socket.local_endpoint(ec);
    if (ec || !local.address().is_v4()) return nullptr;
    const std::uint32_t address = local.address().to_v4().to_uint();
    if (!is_home_ipv4(address)) return nullptr;
    return json::string(dotted_quad(address));
}

struct UdpArgs {
    json::object exchange;
    static constexpr auto fields() {
        return std::tuple(bridge::field("exchange", &UdpArgs::exchange));
    }
};

}  // namespace

void register_udp(bridge::CommandTable& table, Env& env) {
    table.on_task<"home_udp", UdpArgs>([&env](UdpArgs args, bridge::Call, bridge::Reply reply) {
        auto decoded = decode_exchange(args.exchange);
        if (!decoded)
            return reply(core::fail("invalid args `exchange` for command `home_udp`: " +
                                    decoded.error().text));
        auto plan = check_exchange(*decoded);
        if (!plan) return reply(std::unexpected(plan.error()));
        if (plan->datagrams.empty() && plan->listen_ms == 0)
            return reply(bridge::Answer(json::array()));
        asio::co_spawn(env.runtime.worker(), exchange(std::move(*plan)),
                       [reply](std::exception_ptr thrown, core::Result<json::value> result) {
                           if (thrown)
                               return reply(core::fail("Could not listen for home devices."));
                           if (!result) return reply(std::unexpected(result.error()));
                           reply(bridge::Answer(std::move(*result)));
                       });
    });
    table.on_ui<"home_local_address">(
        []() -> core::Result<json::value> { return local_address(); });
}

}  // namespace vt::home
