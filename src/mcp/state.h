#pragma once
// The agent endpoint's managed state: the listener's stop signal and port, the request id
// counter and the table of requests waiting for the web app's answer.

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/cancel_signal.h"
#include "mcp/detail/response.h"

namespace vt::mcp {

// The one TCP port of the endpoint, on 127.0.0.1 only.
inline constexpr std::uint16_t kAgentPort = 47322;

namespace detail {
struct Slot;
}

// The web app's side of one waiting request's one-shot answer slot. Dropping it unanswered
// wakes the waiting connection, which then answers 503.
class AnswerSender {
public:
    explicit AnswerSender(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
    AnswerSender(AnswerSender&&) noexcept = default;
    AnswerSender& operator=(AnswerSender&&) = delete;
    AnswerSender(const AnswerSender&) = delete;
    AnswerSender& operator=(const AnswerSender&) = delete;
    ~AnswerSender();

    // True when the waiting connection takes the answer, false when it has already given up.
    // Any thread.
    bool send(Response answer) &&;

private:
    std::shared_ptr<detail::Slot> slot_;
};

// The running listener: its stop signal (sender side; dropping it stops the listener too), word
// of its socket being closed, and its port.
struct RunningListener {
    core::CancelTrigger trigger;
    std::shared_future<void> closed;
    std::uint16_t port = 0;
};

}  // namespace vt::mcp

namespace vt {

struct Mcp {
    // Guards pending; held for one insert, one removal or one swap, never across an emit, a
    // wait or a slot's own lock. Touched by connection tasks, mcp_respond and mcp_stop.
    std::mutex pending_lock;
    std::map<std::uint64_t, mcp::AnswerSender> pending;

    // Guards listener: present while the endpoint listens. mcp_start holds it across its check,
    // bind and store (a bind does not wait); mcp_stop only to take the listener out.
    std::mutex listener_lock;
    std::optional<mcp::RunningListener> listener;

    // One id per accepted connection; the first is 1.
    std::atomic<std::uint64_t> next_id{0};
};

}  // namespace vt
