#include "mail/detail/connection.h"

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "bridge/room.h"
#include "core/base64.h"
#include "core/os_error.h"
#include "mail/detail/checks.h"
#include "mail/detail/mailbox.h"

namespace vt::mail {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

using TlsStream = ssl::stream<tcp::socket>;
using LowestLayer = tcp::socket::lowest_layer_type;

// Closes a socket unless this is gone within `limit`, which fails whatever waits on the socket;
// `passing` runs first. On the socket's strand; the socket outlives this.
class Deadline {
public:
    Deadline(const asio::any_io_executor& executor, LowestLayer& socket,
             std::chrono::milliseconds limit, std::function<void()> passing = {})
        : timer_(executor), state_(std::make_shared<State>()) {
        timer_.expires_after(limit);
        timer_.async_wait([state = state_, &socket, passing = std::move(passing)](error_code ec) {
            if (ec || state->over) return;
            state->passed = true;
            if (passing) passing();
            error_code ignored;
            socket.close(ignored);
        });
    }
    ~Deadline() { state_->over = true; }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool passed() const { return state_->passed; }

private:
    struct State {
        bool over = false;    // the guarded step has ended: a late expiry does nothing
        bool passed = false;  // the limit passed and closed the socket
    };
    asio::steady_timer timer_;
    std::shared_ptr<State> state_;
};

// The connection's transport: plain TCP until `tls` is made, then TLS over the same socket.
struct Link {
    tcp::socket plain;
    // Outlives `tls`, which holds it by reference (declared first, destroyed last).
    std::unique_ptr<ssl::context> context;
    std::unique_ptr<TlsStream> tls;
};

// System errors carry the system's message and number; resolver, TLS and other errors their
// library's description.
std::string error_text(const error_code& ec) {
    if (ec.category() == boost::system::system_category()) return core::os_error_text(ec.value());
    return ec.message();
}

// The TLS library's text, with the certificate check's reason when that was the fault.
std::string tls_error_text(const error_code& ec, TlsStream& stream) {
    std::string text = error_text(ec);
    const long verdict = SSL_get_verify_result(stream.native_handle());
    if (verdict != X509_V_OK) {
        text += ": ";
        text += X509_verify_cert_error_string(verdict);
    }
    return text;
}

// The server closed the connection: a TCP end, or a TLS peer that left without close_notify
// (common among mail servers after LOGOUT).
bool is_server_close(const error_code& ec) {
    return ec == asio::error::eof || ec == ssl::error::stream_truncated;
}

// TLS 1.2 or newer; the system's certificate store (SSL_CERT_FILE and SSL_CERT_DIR apply) except
// on this computer, where any certificate is accepted.
core::Result<std::unique_ptr<ssl::context>> make_context(bool loopback) {
    try {
        auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
        if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
            return core::fail("The TLS library refused TLS 1.2 as the lowest version.");
        if (!loopback) context->set_default_verify_paths();
        return context;
    } catch (const boost::system::system_error& e) {
        return core::fail(e.code().message());
    }
}

// Runs the client handshake over the link's plain socket with `host` as the server's name, within
// `limit`. The link is TLS from here on (closing it closes the handshake too); on failure the
// connection is over.
asio::awaitable<core::Result<void>> secure(Link& link, const std::string& host,
                                           std::chrono::milliseconds limit) {
    const bool loopback = is_loopback_host(host);
    auto context = make_context(loopback);
    if (!context) co_return std::unexpected(context.error());
    link.context = std::move(*context);
    link.tls = std::make_unique<TlsStream>(std::move(link.plain), *link.context);
    TlsStream& stream = *link.tls;
    error_code not_address;
    (void)asio::ip::make_address(host, not_address);
    // Server name indication carries names only, never addresses.
    if (not_address && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
        co_return core::fail("The TLS library refused the server's name.");
    error_code ec;
    if (loopback) {
        stream.set_verify_mode(ssl::verify_none, ec);
    } else {
        stream.set_verify_mode(ssl::verify_peer, ec);
        if (!ec) stream.set_verify_callback(ssl::host_name_verification(host), ec);
    }
    if (ec) co_return core::fail(error_text(ec));
    const Deadline deadline(co_await asio::this_coro::executor, stream.lowest_layer(), limit);
    const auto [handshake] = co_await stream.async_handshake(ssl::stream_base::client, kNoThrow);
    if (deadline.passed()) co_return core::fail(host + " did not answer.");
    if (handshake) co_return core::fail(tls_error_text(handshake, stream));
    co_return core::Result<void>();
}

// One connect attempt, shared by the attempt and the wait that may give up on it: a resolver
// blocked in the system's name lookup cannot be stopped, so the wait does not wait for it.
// Touched only on the connection's strand.
struct Attempt {
    explicit Attempt(const asio::any_io_executor& executor)
        : resolver(executor), socket(executor), timer(executor) {}
    tcp::resolver resolver;
    tcp::socket socket;
    asio::steady_timer timer;  // the limit; cancelled when the attempt has an outcome
    std::optional<error_code> outcome;
};

asio::awaitable<void> try_addresses(std::shared_ptr<Attempt> attempt, std::string host,
                                    std::uint16_t port) {
    auto [ec, addresses] =
        co_await attempt->resolver.async_resolve(host, std::to_string(port), kNoThrow);
    if (!ec && addresses.empty()) ec = asio::error::host_not_found;
    if (!ec)
        std::tie(ec, std::ignore) =
            co_await asio::async_connect(attempt->socket, addresses, kNoThrow);
    attempt->outcome = ec;
    attempt->timer.cancel();
}

// Resolves `host` and tries its addresses in turn, all within `limit`.
asio::awaitable<core::Result<tcp::socket>> connect(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit) {
    auto attempt = std::make_shared<Attempt>(co_await asio::this_coro::executor);
    attempt->timer.expires_after(limit);
    asio::co_spawn(attempt->timer.get_executor(), try_addresses(attempt, host, port),
                   asio::detached);
    (void)co_await attempt->timer.async_wait(kNoThrow);
    if (!attempt->outcome) {
        attempt->resolver.cancel();
        error_code ignored;
        attempt->socket.close(ignored);
        co_return core::fail(host + " did not answer.");
    }
    if (*attempt->outcome)
        co_return core::fail("Could not reach " + host + ": " + error_text(*attempt->outcome));
    co_return std::move(attempt->socket);
}

json::value data_event(std::span<const std::uint8_t> bytes) {
    json::object event;
    event["type"] = "data";
    event["b64"] = core::base64_encode(bytes);
    return event;
}

json::value end_event(const std::optional<std::string>& error) {
    json::object event;
    event["type"] = "end";
    event["error"] = error ? json::value(*error) : json::value(nullptr);
    return event;
}

// One open connection. Its two coroutines, the command loop (serve) and the reader, run on the
// connection's strand, so every member is touched on that strand only. The reader keeps one
// read pending while the command loop writes (Asio allows one reader and one writer on a
// socket or TLS stream); the TLS upgrade runs only once the reader has stopped.
class Connection {
public:
    Connection(asio::any_io_executor strand, Link link, std::string host, bridge::Channel channel,
               std::shared_ptr<Mailbox> mailbox, const Settings& settings)
        : strand_(std::move(strand)),
          settings_(settings),
          link_(std::move(link)),
          host_(std::move(host)),
          channel_(std::move(channel)),
          mailbox_(std::move(mailbox)) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    static asio::awaitable<void> serve(std::shared_ptr<Connection> self);

private:
    static asio::awaitable<void> read_loop(std::shared_ptr<Connection> self);
    static void start_reader(const std::shared_ptr<Connection>& self);
    asio::awaitable<void> write(Command& command);
    static asio::awaitable<void> start_tls(std::shared_ptr<Connection> self, Command& command);

    // Sends "data"; false (and the connection stops, silently) when the page has gone.
    bool deliver(std::size_t size);
    // Sends the one "end", unless the connection has gone silent; the connection stops.
    void finish(std::optional<std::string> error);
    void close_transport();

    // The web app closed it: what runs ends now and answers kClosed.
    void closed_by_app();
    LowestLayer& lowest() { return link_.tls ? link_.tls->lowest_layer() : link_.plain; }

    const asio::any_io_executor strand_;
    const Settings settings_;
    Link link_;
    const std::string host_;
    const bridge::Channel channel_;
    const std::shared_ptr<Mailbox> mailbox_;
    std::array<std::uint8_t, kReadSize> buffer_{};
    asio::cancellation_signal read_cancel_;
    bool reading_ = false;  // the reader runs
    bool pausing_ = false;  // the reader is to stop after its current read, for the upgrade
    bool stopped_ = false;  // the connection has ended; the command loop closes it
    bool silent_ = false;   // no more events: the web app closed it, or its page has gone
    bool ended_ = false;    // "end" has been sent
    // Why this side closed the socket (a write stalled): the cause of every failure after it.
    std::optional<std::string> fault_;
};

bool Connection::deliver(std::size_t size) {
    if (channel_.send(data_event(std::span(buffer_.data(), size)))) return true;
    silent_ = true;
    stopped_ = true;
    return false;
}

void Connection::finish(std::optional<std::string> error) {
    if (!ended_ && !silent_) {
        ended_ = true;
        (void)channel_.send(end_event(error));
    }
    stopped_ = true;
}

void Connection::close_transport() {
    error_code ignored;
    lowest().close(ignored);
}

void Connection::closed_by_app() {
    silent_ = true;
    stopped_ = true;
    close_transport();
    mailbox_->wake();
}

void Connection::start_reader(const std::shared_ptr<Connection>& self) {
    self->reading_ = true;
    asio::co_spawn(self->strand_, read_loop(self), [self](std::exception_ptr) {
        self->reading_ = false;
        self->mailbox_->wake();
    });
}

asio::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self) {
    Connection& c = *self;
    for (;;) {
        // A page that falls behind stops the reading until it has caught up: the server is then
        // slowed by TCP rather than the data piling up here.
        co_await bridge::room([&channel = c.channel_](auto ready) { channel.when_room(ready); });
        if (c.stopped_ || c.pausing_) co_return;
        const auto buffer = asio::buffer(c.buffer_);
        const auto [ec, n] =
            c.link_.tls
                ? co_await c.link_.tls->async_read_some(buffer, kNoThrow)
                : co_await c.link_.plain.async_read_some(
                      buffer, asio::bind_cancellation_slot(c.read_cancel_.slot(), kNoThrow));
        if (c.stopped_) co_return;
        // Bytes read before a pause began are delivered as what they are: plain text, ahead
        // of the upgrade's answer. Nothing read in plain text is kept for after it.
        if (n > 0 && !c.deliver(n)) co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted && c.pausing_) co_return;
            if (c.fault_)
                c.finish(c.fault_);
            else
                c.finish(is_server_close(ec) ? std::nullopt : std::optional(error_text(ec)));
            co_return;
        }
        if (c.pausing_) co_return;
    }
}

asio::awaitable<void> Connection::write(Command& command) {
    const auto bytes = asio::buffer(command.bytes);
    error_code ec;
    for (std::size_t done = 0; done < bytes.size() && !ec;) {
        // The reader, failing too once the socket is closed, reports the stall as the cause.
        const Deadline stall(strand_, lowest(), settings_.stall_limit,
                             [this] { fault_ = core::os_error_text(ETIMEDOUT); });
        std::size_t n = 0;
        // (No co_await inside ?: — GCC 12 mishandles it.)
        if (link_.tls)
            std::tie(ec, n) = co_await link_.tls->async_write_some(bytes + done, kNoThrow);
        else
            std::tie(ec, n) = co_await link_.plain.async_write_some(bytes + done, kNoThrow);
        done += n;
        if (stall.passed()) ec = asio::error::timed_out;
    }
    auto reply = std::exchange(command.reply, nullptr);
    if (silent_) {
        reply(core::fail(std::string(kClosed)));
        co_return;
    }
    if (!ec) {
        reply(bridge::Answer(json::value(nullptr)));
        co_return;
    }
    const std::string text = fault_ ? *fault_ : error_text(ec);
    reply(core::fail(text));
    finish(text);
}

asio::awaitable<void> Connection::start_tls(std::shared_ptr<Connection> self, Command& command) {
    Connection& c = *self;
    if (c.link_.tls) {
        std::exchange(command.reply, nullptr)(core::fail("The connection is already secure."));
        co_return;
    }
    // Only a plain read is ever paused. The pending plain read must end before the handshake reads
    // from the socket: whatever it has already taken is delivered as plain data, and whatever the
    // server sends after that is read by the handshake as TLS records, where it can only fail it.
    c.pausing_ = true;
    c.read_cancel_.emit(asio::cancellation_type::terminal);
    while (c.reading_) co_await c.mailbox_->wait();
    c.pausing_ = false;
    if (c.stopped_) {
        answer_closed(command);
        co_return;
    }
    auto secured = co_await secure(c.link_, c.host_, c.settings_.tls_limit);
    if (c.silent_) {
        answer_closed(command);
        co_return;
    }
    auto reply = std::exchange(command.reply, nullptr);
    if (!secured) {
        reply(std::unexpected(secured.error()));
        c.finish(secured.error().text);
        co_return;
    }
    reply(bridge::Answer(json::value(nullptr)));
    start_reader(self);
}

asio::awaitable<void> Connection::serve(std::shared_ptr<Connection> self) {
    Connection& c = *self;
    c.mailbox_->on_close([weak = std::weak_ptr<Connection>(self), strand = c.strand_] {
        asio::post(strand, [weak] {
            if (const auto c = weak.lock()) c->closed_by_app();
        });
    });
    start_reader(self);
    while (!c.stopped_) {
        auto command = c.mailbox_->pop();
        if (!command) {
            co_await c.mailbox_->wait();
            continue;
        }
        switch (command->kind) {
            case Command::Kind::Write:
                co_await c.write(*command);
                break;
            case Command::Kind::StartTls:
                co_await start_tls(self, *command);
                break;
        }
    }
    c.close_transport();
    while (c.reading_) co_await c.mailbox_->wait();
    c.mailbox_->end();
}

}  // namespace

asio::awaitable<core::Result<std::uint32_t>> open(Env& env, std::string host, std::uint16_t port,
                                                  bool tls, bridge::Channel channel) {
    auto socket = co_await connect(host, port, env.settings.connect_limit);
    if (!socket) co_return std::unexpected(socket.error());
    Link link{std::move(*socket), nullptr, nullptr};
    if (tls) {
        auto secured = co_await secure(link, host, env.settings.tls_limit);
        if (!secured) co_return std::unexpected(secured.error());
    }
    const auto executor = co_await asio::this_coro::executor;
    const std::uint32_t id = env.state.next_id.fetch_add(1) + 1;
    auto mailbox = std::make_shared<Mailbox>(executor);
    {
        std::lock_guard guard(env.state.connections_lock);
        env.state.connections.insert_or_assign(id, mailbox);
    }
    auto connection =
        std::make_shared<Connection>(executor, std::move(link), std::move(host), std::move(channel),
                                     std::move(mailbox), env.settings);
    asio::co_spawn(executor, Connection::serve(std::move(connection)), asio::detached);
    co_return id;
}

}  // namespace vt::mail
