#pragma once
// One mail connection, from the TCP connect to its end.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bridge/page.h"
#include "core/result.h"
#include "mail/mail.h"

namespace vt::mail {

// The largest read, and so the largest "data" event.
inline constexpr std::size_t kReadSize = 16384;

// mail_socket_open after its checks: resolves and connects within the connect limit, runs the
// TLS handshake when `tls` is set, enters the connection in the table and starts its task.
// Answers the connection's id. Runs on a strand of the worker pool, which becomes the
// connection's.
boost::asio::awaitable<core::Result<std::uint32_t>> open(Env& env, std::string host,
                                                         std::uint16_t port, bool tls,
                                                         bridge::Channel channel);

}  // namespace vt::mail
