#pragma once
// The bridge between a checked agent request and the web app: the table of waiting requests,
// its one-shot answer slots, and mcp_respond / mcp_stop's side of it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp/detail/request.h"
#include "mcp/mcp.h"

namespace vt::mcp {

inline constexpr std::size_t kMaxWaiting = 16;
inline constexpr std::size_t kAnswerBodyLimit = 8000000;

namespace detail {

// One waiting request's answer slot, decided exactly once: answered by the web app, dropped
// unanswered, or given up by its connection.
struct Slot {
    enum class Outcome { waiting, answered, dropped, gave_up };

    // Set before the slot is shared; wakes the waiting connection. Called outside `lock`.
    std::function<void()> wake;

    std::mutex lock;  // guards outcome and answer; never held while calling wake
    Outcome outcome = Outcome::waiting;
    Response answer;

    bool deliver(Response a);
    void drop();
    // The connection's end of the wait: a slot still waiting is given up. Answers the outcome
    // and, when answered, moves the answer into `out`.
    Outcome finish(Response& out);
    bool decided();
};

}  // namespace detail

// Runs in the connection task on its strand: hands the request to the web app and waits for
// the answer, the slot being dropped, or the answer wait to pass.
boost::asio::awaitable<Response> hand_over(Env& env, std::uint64_t id, Request request);

// mcp_respond. Any thread (the UI thread in the program).
bool respond(Mcp& mcp, std::uint64_t id, std::uint16_t status, std::optional<std::string> session,
             std::string body);

// Empties the waiting table; every waiting agent gets 503 at once.
void drop_waiting(Mcp& mcp);

}  // namespace vt::mcp
