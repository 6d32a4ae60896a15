#pragma once
// The mail client's sockets: TCP connections to mail servers, plain or TLS, upgraded in place
// by STARTTLS, whose bytes pass to and from the web app (mail_socket_open, mail_socket_write,
// mail_socket_starttls, mail_socket_close).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "core/runtime.h"

namespace vt::mail {

class Mailbox;

}  // namespace vt::mail

namespace vt {

// Open mail socket connections by id.
struct Mail {
    // One id per opened connection; the first is 1 and none is reused during a run.
    std::atomic<std::uint32_t> next_id{0};

    // Guards connections: the command queue of each opened connection, by id. An entry stays
    // after its task has ended, until mail_socket_close removes it. Held only to look up,
    // insert or remove one entry, never across network I/O.
    std::mutex connections_lock;
    std::map<std::uint32_t, std::shared_ptr<mail::Mailbox>> connections;
};

}  // namespace vt

namespace vt::mail {

// Users get the defaults; tests may shorten the limits.
struct Settings {
    // Resolving the name and making the TCP connection, all addresses together. The TLS
    // handshake is not counted.
    std::chrono::milliseconds connect_limit{20000};
    // A TLS handshake (when opening with TLS, or STARTTLS): a server that never answers the
    // ClientHello would otherwise hold the call forever. As long as the connect limit.
    std::chrono::milliseconds tls_limit{20000};
    // A write that moves no byte for this long fails ("Connection timed out") and ends the
    // connection: a server that stopped reading would otherwise hold every later write.
    std::chrono::milliseconds stall_limit{20000};
};

// What the commands may reach. Outlives every command call and connection task.
struct Env {
    Mail& state;
    bridge::EventHub& events;
    core::Runtime& runtime;
    Settings settings;
};

// The four mail_socket_ commands.
void register_commands(bridge::CommandTable& table, Env& env);

}  // namespace vt::mail
