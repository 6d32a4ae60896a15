#pragma once
// The relay to model servers on this computer: one HTTP request per call, to the engine or to
// another local model server, with the answer streamed back as events as it arrives.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/record.h"
#include "core/cancel_signal.h"
#include "core/http_client.h"
#include "core/runtime.h"

namespace vt {

// The firing sides of the running relay requests, by the caller's request id.
struct Local {
    struct Running {
        std::uint64_t serial = 0;  // tells this entry from a later request under the same id
        core::CancelTrigger trigger;
    };
    std::mutex lock;  // guards running and next_serial; held only to store, remove or fire
    std::map<std::uint32_t, Running> running;
    std::uint64_t next_serial = 0;
};

}  // namespace vt

namespace vt::local {

// The ports model servers listen on, and the beginnings of their API paths.
inline constexpr std::array<std::uint16_t, 9> kModelServerPorts = {11434, 1234, 8080, 8000, 1337,
                                                                   5000,  5001, 4891, 8131};
inline constexpr std::array<std::string_view, 4> kModelServerPaths = {"/api/", "/v1/", "/health",
                                                                      "/props"};

struct Env {
    Local& state;
    core::Runtime& runtime;
};

// local_http and local_http_cancel. `env` outlives the table.
void register_commands(bridge::CommandTable& table, Env& env);

// For exit: cancels every running request, which then ends as a cancel does. Any thread.
void cancel_all(Local& local);

// What the web app asks to be sent.
struct LocalRequest {
    std::uint32_t id = 0;
    std::string url;
    std::string method;
    bridge::StringPairs headers;
    std::optional<std::string> body;
    static constexpr auto fields() {
        return std::tuple(bridge::field("id", &LocalRequest::id),
                          bridge::field("url", &LocalRequest::url),
                          bridge::field("method", &LocalRequest::method),
                          bridge::field("headers", &LocalRequest::headers),
                          bridge::field("body", &LocalRequest::body));
    }
};

// The request as it will be sent, or the first check it fails with that check's text. Pure.
core::Result<core::http::Request> check_request(const LocalRequest& request);

}  // namespace vt::local
