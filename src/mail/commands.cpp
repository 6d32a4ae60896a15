/*
 * Registers the mail socket commands and routes each to its connection. Opening checks the
 * arguments, then runs a coroutine on a new strand, whose outcome answers the caller with an id.
 * Write and StartTls use that id to find the connection's mailbox and push a command that carries
 * its own reply, so the answer comes later from the connection's task. The table of mailboxes is
 * shared between commands and is touched here only under connections_lock.
 */
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "mail/detail/checks.h"
#include "mail/detail/connection.h"
#include "mail/detail/mailbox.h"
#include "mail/mail.h"

namespace vt::mail {
namespace {

// `on_event` is the channel for the connection's later "data" and "end" events; the command's own
// reply carries just the id.
struct OpenArgs {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
    bridge::Channel on_event;
    static constexpr auto fields() {
        return std::tuple(
            bridge::field("host", &OpenArgs::host), bridge::field("port", &OpenArgs::port),
            bridge::field("tls", &OpenArgs::tls), bridge::field("onEvent", &OpenArgs::on_event));
    }
};

struct WriteArgs {
    std::uint32_t id = 0;
    std::string b64;
    static constexpr auto fields() {
        return std::tuple(bridge::field("id", &WriteArgs::id),
                          bridge::field("b64", &WriteArgs::b64));
    }
};

struct IdArgs {
    std::uint32_t id = 0;
    static constexpr auto fields() { return std::tuple(bridge::field("id", &IdArgs::id)); }
};

// Returns a shared pointer, so the mailbox stays alive for the caller even if a close erases its
// entry once the lock is released.
std::shared_ptr<Mailbox> find(Mail& mail, std::uint32_t id) {
    std::lock_guard guard(mail.connections_lock);
    const auto it = mail.connections.find(id);
    return it == mail.connections.end() ? nullptr : it->second;
}

// Queues a Write or StartTls; the connection's task answers it.
void queue(Mail& mail, std::uint32_t id, Command command) {
    const auto mailbox = find(mail, id);
    // A close may still come between the lookup and the push; the mailbox then answers kClosed
    // itself.
    if (!mailbox) return answer_closed(command);
    mailbox->push(std::move(command));
}

// mail_socket_close: the task stops without another event; queued and running writes fail with
// kClosed. Nothing to do for an unknown id.
void close(Mail& mail, std::uint32_t id) {
    std::shared_ptr<Mailbox> mailbox;
    {
        std::lock_guard guard(mail.connections_lock);
        const auto it = mail.connections.find(id);
        if (it == mail.connections.end()) return;
        // Taken out under the lock but closed after it is released, because closing answers queued
        // commands and calls the close hook. A second close of the same id finds no entry.
        mailbox = std::move(it->second);
        mail.connections.erase(it);
    }
    mailbox->close();
}

}  // namespace

// The handlers hold `env` by reference, so it must outlive them.
void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_task<"mail_socket_open", OpenArgs>([&env](OpenArgs args, bridge::Call,
                                                       bridge::Reply reply) {
        if (!is_server_name(args.host))
            return reply(core::fail("\"" + args.host + "\" is not a server's name."));
        if (!is_mail_port(args.host, args.port))
            return reply(core::fail("Port " + std::to_string(args.port) + " is not a mail port."));
        // One strand for each connection: open() passes its executor on to the Connection, whose
        // members rely on it instead of a lock.
        auto strand = boost::asio::make_strand(env.runtime.worker());
        boost::asio::co_spawn(
            strand, open(env, std::move(args.host), args.port, args.tls, args.on_event),
            [reply](std::exception_ptr error, core::Result<std::uint32_t> id) {
                // Tested first, because after an exception `id` is merely a default-constructed
                // result.
                if (error) return reply(core::fail("The connection could not be opened."));
                if (!id) return reply(std::unexpected(id.error()));
                reply(bridge::Answer(json::value(*id)));
            });
    });
    table.on_task<"mail_socket_write", WriteArgs>(
        [&env](WriteArgs args, bridge::Call, bridge::Reply reply) {
            // Decoded before queueing, so bad Base64 fails this call alone and leaves the
            // connection running.
            auto bytes = decode_base64(args.b64);
            if (!bytes) return reply(std::unexpected(bytes.error()));
            queue(env.state, args.id,
                  Command{Command::Kind::Write, std::move(*bytes), std::move(reply)});
        });
    table.on_task<"mail_socket_starttls", IdArgs>(
        [&env](IdArgs args, bridge::Call, bridge::Reply reply) {
            // Waits its turn behind earlier writes, which therefore go out before the handshake
            // starts.
            queue(env.state, args.id, Command{Command::Kind::StartTls, {}, std::move(reply)});
        });
    table.on_ui<"mail_socket_close", IdArgs>([&env](IdArgs& args) {
        // Does not wait for the connection to wind down, which happens on its strand; an unknown
        // id is answered with null too.
        close(env.state, args.id);
        return core::Result<json::value>(nullptr);
    });
}

}  // namespace vt::mail
