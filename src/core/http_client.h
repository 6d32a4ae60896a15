#pragma once
// The program's HTTP client, built on libcurl. Every outgoing HTTP request goes through here;
// libcurl's types never leave http_client.cpp.
//
// One request is one transfer driven by curl's multi loop on the calling thread (a thread of
// the blocking pool). The response head and then the body, block by block as the network
// delivers it, are handed to the caller's handlers on that same thread. Cancellation wakes the
// loop at once through curl_multi_wakeup, not at curl's next progress tick, and is checked
// again before every block is handed over, so a handler never sees a block after the signal
// has been seen.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/cancel_signal.h"

namespace vt::core::http {

using Header = std::pair<std::string, std::string>;

enum class Proxy {
    FromEnvironment,  // http_proxy, https_proxy, no_proxy... as curl finds them
    None,             // never a proxy, whatever the environment says
};

// Makes curl connect to these addresses for `host` and `port` instead of looking the name up, so
// that a request goes exactly where a caller's address check looked.
struct PinnedHost {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // IPv4 or IPv6 literals, tried in order
};

struct Request {
    std::string url;
    std::string method = "GET";
    std::vector<Header> headers;
    // Sent as it is. No content type is added for it: curl's form type is suppressed when the
    // headers carry none.
    std::optional<std::string> body;
    std::optional<PinnedHost> pin;
    // Only plain http, for requests that must never be upgraded or redirected to TLS.
    bool http_only = false;
    std::string user_agent;
    // Zero means no limit. The connect limit covers name lookup, TCP and TLS set-up.
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds total_timeout{0};
    // The transfer fails when not one byte has come for this long (whole seconds; zero for no
    // limit): a server that accepts and never answers ends here, however long the total limit.
    std::chrono::milliseconds stall_limit{0};
    // Redirects from an https address may only lead to https addresses.
    bool keep_https = false;
    Proxy proxy = Proxy::FromEnvironment;
    // Redirects followed, at most this many hops; 0 answers the redirect itself. An
    // Authorization header is never carried to another host.
    int max_redirects = 0;
    // A certificate authority file to trust instead of the system's roots; empty for the
    // system's roots. Only tests set it.
    std::string ca_file;
};

struct ResponseHead {
    int status = 0;
    std::optional<std::uint64_t> content_length;
    std::vector<Header> headers;  // of the final response, names as the server wrote them

    // The first header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
};

enum class Step { Continue, Stop };

struct Handlers {
    // Called once, when the head of the final response (after redirects) has arrived.
    std::function<Step(const ResponseHead&)> on_head;
    // Called for each block of the body, in order. Stop ends the transfer at once.
    std::function<Step(std::span<const char>)> on_block;
};

enum class End {
    Complete,        // the whole body was delivered
    Cancelled,       // the cancel signal fired first
    FailedNoHead,    // the request failed before a response head arrived
    FailedInBody,    // the body failed part-way
    StoppedByCaller  // a handler answered Stop
};

struct Outcome {
    End end = End::Complete;
    // curl's own description of the failure, for FailedNoHead and FailedInBody.
    std::string description;
    // FailedNoHead because no connection could be made at all (refused, unreachable).
    bool no_connection = false;
    // Failed because the total time-out ran out.
    bool timed_out = false;
};

// Runs one request to its end on the calling thread. Blocking: call it from the blocking pool.
Outcome perform(const Request& request, const CancelWatch& cancel, Handlers& handlers);

// The same transfer on the blocking pool; `done` is called there once, with the outcome.
void perform_async(boost::asio::any_io_executor blocking, Request request, CancelWatch cancel,
                   Handlers handlers, std::function<void(Outcome)> done);

// A whole small response (health checks, release details and the like), with its body capped at
// `body_limit`. A fired `cancel` ends it at once as a failure; the caller tells that apart by
// asking its signal.
struct SmallResponse {
    ResponseHead head;
    std::string body;
};
struct SmallFailure {
    std::string description;
};
std::variant<SmallResponse, SmallFailure> fetch(const Request& request,
                                                std::size_t body_limit = 64 * 1024,
                                                const CancelWatch& cancel = CancelWatch{});

// The standard reason phrase of a status code, or "<unknown status code>".
std::string reason_phrase(int status);

}  // namespace vt::core::http
