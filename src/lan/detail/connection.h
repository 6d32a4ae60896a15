#pragma once
// One phone connection, from the accepted TCP stream to "lan-closed".

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lan/detail/outbox.h"
#include "lan/lan.h"

namespace vt::lan {

// The connection task: handshake within the limit, then "lan-open", the frames both ways and
// "lan-closed". Runs on the socket's own strand, whose executor `outbox` also wakes. Its entry
// in the table is already made; the task takes it out on every way out.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, Env& env,
                                              std::uint32_t id, std::shared_ptr<Outbox> outbox);

}  // namespace vt::lan
