#pragma once
// One connection's command queue: unbounded, first in first out. Commands push from any
// thread; the connection task takes them on its strand and is woken through a one-slot channel.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "bridge/call.h"

namespace vt::mail {

// "The connection has closed.": the answer to a command that reaches an ended connection.
inline constexpr std::string_view kClosed = "The connection has closed.";

struct Command {
    enum class Kind { Write, StartTls, Close } kind = Kind::Close;
    std::vector<std::uint8_t> bytes;  // Write only
    // Write and StartTls: answered exactly once, by the task or by whoever finds it ended.
    bridge::Reply reply;
};

class Mailbox {
public:
    // `executor` is the connection's strand.
    explicit Mailbox(boost::asio::any_io_executor executor);
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Queues a command; once the task has ended, answers a Write or StartTls with kClosed
    // instead. Any thread.
    void push(Command command);

    // The task's side, on its strand.
    std::optional<Command> pop();
    // Waits until something was pushed or wake() was called since the last wait.
    boost::asio::awaitable<void> wait();
    void wake();
    // The task has ended: what is still queued, and everything pushed later, is answered with
    // kClosed.
    void end();

private:
    std::mutex lock_;  // guards commands_ and ended_; never held across a wait, I/O or a reply
    std::deque<Command> commands_;
    bool ended_ = false;
    // A wake-up, not data: one slot is enough, a full slot already says "look again".
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup_;
};

// Answers a Write or StartTls with kClosed; a Close needs no answer.
void answer_closed(Command& command);

}  // namespace vt::mail
