#pragma once
// The mail client's sockets: TCP connections to mail servers, plain or TLS, upgraded in place
// by STARTTLS, whose bytes pass to and from the web app (mail_socket_open, mail_socket_write,
// mail_socket_starttls, mail_socket_close).

#include "bridge/command_table.h"
#include "bridge/events.h"
#include "core/runtime.h"

namespace vt {

// Open mail socket connections by id.
struct Mail {};

}  // namespace vt

namespace vt::mail {

// Users get the defaults.
struct Settings {};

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
