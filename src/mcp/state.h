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
#include "mcp/response.h"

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
    bool send(Answer answer) &&;

private:
    std::shared_ptr<detail::Slot> slot_;
};

// The running listener's stop signal (sender side; dropping it stops the listener too) and
// word of the listening socket being closed.
struct ListenerStop {
    core::CancelTrigger trigger;
    std::shared_future<void> closed;
};

}  // namespace vt::mcp

namespace vt {

struct Mcp {
    // Guards pending; held for one insert, one removal or one swap, never across an emit, a
    // wait or a slot's own lock. Touched by connection tasks, mcp_respond and mcp_stop.
    std::mutex pending_lock;
    std::map<std::uint64_t, mcp::AnswerSender> pending;

    // Guards shutdown: present while a listener runs. Touched by mcp_start and mcp_stop.
    std::mutex shutdown_lock;
    std::optional<mcp::ListenerStop> shutdown;

    // One id per accepted connection; the first is 1.
    std::atomic<std::uint64_t> next_id{0};

    // Guards port: the listening port while the endpoint listens. mcp_start and mcp_stop.
    std::mutex port_lock;
    std::optional<std::uint16_t> port;
};

}  // namespace vt
