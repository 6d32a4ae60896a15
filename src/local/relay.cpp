// local_http and local_http_cancel.

#include <algorithm>
#include <memory>

#include "core/text.h"
#include "core/url.h"
#include "local/local.h"

namespace vt::local {
namespace {

namespace http = core::http;
using bridge::Answer;
using bridge::Reply;

bool is_loopback(const core::UrlHost& host) {
    switch (host.kind) {
        case core::HostKind::Domain:
            return core::iequals(host.domain, "localhost");
        case core::HostKind::Ipv4:
            return (host.ipv4 >> 24) == 127;
        case core::HostKind::Ipv6:
            return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
        default:
            return false;
    }
}

bool is_visible_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

json::value head_event(const http::ResponseHead& head) {
    json::array headers;
    for (const auto& [name, value] : head.headers) {
        // A value that is not plain text could not be handed to the page as a header anyway.
        if (!is_visible_text(value)) continue;
        headers.push_back(json::array{json::string(core::ascii_lower(name)), json::string(value)});
    }
    return json::object{{"type", "head"}, {"status", head.status}, {"headers", std::move(headers)}};
}

json::value chunk_event(std::string text) {
    return json::object{{"type", "chunk"}, {"text", std::move(text)}};
}

// The request's entry in Local, from registration to its end. The end removes the entry only if
// it is still this request's: a later request that took over the id keeps running.
class Registration {
public:
    Registration(Local& local, std::uint32_t id, core::CancelWatch& watch)
        : local_(local), id_(id) {
        auto [trigger, w] = core::make_cancel_signal();
        watch = std::move(w);
        core::CancelTrigger replaced;
        std::lock_guard guard(local_.lock);
        serial_ = ++local_.next_serial;
        auto& slot = local_.running[id_];
        replaced = std::move(slot.trigger);  // fired when dropped, after the lock is let go
        slot = {serial_, std::move(trigger)};
    }
    ~Registration() {
        core::CancelTrigger mine;
        std::lock_guard guard(local_.lock);
        auto found = local_.running.find(id_);
        if (found != local_.running.end() && found->second.serial == serial_) {
            mine = std::move(found->second.trigger);
            local_.running.erase(found);
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    Local& local_;
    std::uint32_t id_;
    std::uint64_t serial_ = 0;
};

// Runs one checked request to its end on the calling (long-lived) thread.
core::Result<Answer> relay(const http::Request& request, const core::CancelWatch& cancel,
                           const bridge::Channel& channel) {
    std::optional<std::string> channel_fault;
    const auto send = [&](json::value event) {
        if (auto sent = channel.send(std::move(event)); !sent) {
            channel_fault = std::move(sent.error().text);
            return http::Step::Stop;
        }
        return http::Step::Continue;
    };
    bool head_sent = false;
    std::string pending;
    http::Handlers handlers;
    handlers.on_head = [&](const http::ResponseHead& head) {
        head_sent = true;
        return send(head_event(head));
    };
    handlers.on_block = [&](std::span<const char> block) {
        pending.append(block.data(), block.size());
        std::string text = core::take_utf8(pending, false);
        if (text.empty()) return http::Step::Continue;
        return send(chunk_event(std::move(text)));
    };

    const http::Outcome outcome = http::perform(request, cancel, handlers);
    if (channel_fault) return core::fail(std::move(*channel_fault));
    switch (outcome.end) {
        case http::End::FailedNoHead:
            if (outcome.no_connection) return core::fail("Nothing answered there.");
            return core::fail(outcome.description);
        case http::End::FailedInBody:
            return core::fail(outcome.description);
        case http::End::Cancelled:
            if (!head_sent) return Answer(json::value(nullptr));
            break;
        case http::End::Complete:
        case http::End::StoppedByCaller:
            break;
    }
    if (!pending.empty()) {
        if (auto sent = channel.send(chunk_event(core::take_utf8(pending, true))); !sent)
            return std::unexpected(sent.error());
    }
    if (auto sent = channel.send(json::object{{"type", "end"}}); !sent)
        return std::unexpected(sent.error());
    return Answer(json::value(nullptr));
}

struct HttpArgs {
    json::object request;
    bridge::Channel on_event;
    static constexpr auto fields() {
        return std::tuple(bridge::field("request", &HttpArgs::request),
                          bridge::field("onEvent", &HttpArgs::on_event));
    }
};

struct CancelArgs {
    std::uint32_t id = 0;
    static constexpr auto fields() { return std::tuple(bridge::field("id", &CancelArgs::id)); }
};

}  // namespace

core::Result<http::Request> check_request(const LocalRequest& request) {
    const auto url = core::parse_url(request.url);
    if (!url) return core::fail("Not an address: " + request.url);
    if (url->scheme != "http")
        return core::fail("Only a server on this computer, over http, is reached this way.");
    if (!url->host || !is_loopback(*url->host))
        return core::fail("Only a server on this computer is reached this way.");
    if (!url->username.empty() || !url->password.empty())
        return core::fail("An address with a name or password in it is not reached this way.");
    const std::uint16_t port = url->port.value_or(80);
    if (std::find(kModelServerPorts.begin(), kModelServerPorts.end(), port) ==
        kModelServerPorts.end())
        return core::fail("Port " + std::to_string(port) + " is not one a model server uses.");
    const std::string path = url->pathname();
    const bool known_path =
        std::any_of(kModelServerPaths.begin(), kModelServerPaths.end(),
                    [&](std::string_view prefix) { return path.starts_with(prefix); });
    if (path.find("..") != std::string::npos || !known_path)
        return core::fail(path + " is not part of a model server's API.");
    std::string method = request.method;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : char(c); });
    if (method != "GET" && method != "POST")
        return core::fail(method + " is not sent to a model server.");

    http::Request out;
    // curl is handed our reading of the address, and the name is pinned to loopback, so that
    // curl's own reading of it can never take the request anywhere else.
    out.url = url->href();
    if (url->host->kind == core::HostKind::Domain)
        out.pin = http::PinnedHost{url->host->domain, port, {"127.0.0.1", "::1"}};
    out.method = std::move(method);
    for (const auto& [name, value] : request.headers) {
        const std::string lower = core::ascii_lower(name);
        if (lower == "accept" || lower == "authorization" || lower == "content-type")
            out.headers.emplace_back(name, value);
    }
    out.body = request.body;
    out.proxy = http::Proxy::None;
    out.http_only = true;
    return out;
}

void cancel_all(Local& local) {
    std::map<std::uint32_t, Local::Running> running;
    {
        std::lock_guard guard(local.lock);
        running.swap(local.running);
    }
    // Dropping a firing side fires it.
}

void register_commands(bridge::CommandTable& table, Env& env) {
    table.on_task<"local_http", HttpArgs>([&env](HttpArgs args, bridge::Call, Reply reply) {
        auto request = bridge::decode_record<LocalRequest>(args.request);
        if (!request)
            return reply(core::fail("invalid args `request` for command `local_http`: " +
                                    request.error().text));
        auto checked = check_request(*request);
        if (!checked) return reply(std::unexpected(checked.error()));
        // Registered here, before the request's thread starts, so that a cancel that comes
        // after this call has begun always finds it.
        core::CancelWatch cancel;
        auto registration = std::make_shared<Registration>(env.state, request->id, cancel);
        // A streamed answer may last minutes: each request has a thread of its own rather than
        // a place in a bounded pool.
        auto job = [http_request = std::move(*checked), cancel, registration,
                    channel = args.on_event, reply]() mutable {
            auto answer = relay(http_request, cancel, channel);
            registration.reset();  // the id is free again before the caller hears the end
            reply(std::move(answer));
        };
        // The program is quitting: as for a cancel before the answer began.
        if (!env.runtime.spawn_long(std::move(job))) reply(Answer(json::value(nullptr)));
    });
    table.on_ui<"local_http_cancel", CancelArgs>([&env](CancelArgs args) -> core::Result<Answer> {
        core::CancelTrigger trigger;
        {
            std::lock_guard guard(env.state.lock);
            auto found = env.state.running.find(args.id);
            if (found == env.state.running.end()) return Answer(json::value(nullptr));
            trigger = std::move(found->second.trigger);
            env.state.running.erase(found);
        }
        trigger.fire();
        return Answer(json::value(nullptr));
    });
}

}  // namespace vt::local
