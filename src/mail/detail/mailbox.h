#pragma once
// One connection's command queue: first in first out. Commands push from any
// thread; the connection task takes them on its strand and is woken through a one-slot channel.

#include <cstdint>
#include <deque>
#include <functional>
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
    enum class Kind { Write, StartTls } kind = Kind::Write;
    std::vector<std::uint8_t> bytes;  // Write only
    // Answered exactly once, by the task or by whoever finds it ended.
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
    // mail_socket_close: ends the mailbox at once, answering what is still queued with kClosed,
    // and calls the close hook, which ends the command running. Any thread.
    void close();
    // `hook` is called once, outside the lock, by close(): on the closing thread, or here at
    // once if the mailbox was already closed.
    void on_close(std::function<void()> hook);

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
    bool closed_ = false;  // by close()
    std::function<void()> on_close_;
    // A wake-up, not data: one slot is enough, a full slot already says "look again".
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup_;
};

// Answers a Write or StartTls with kClosed.
void answer_closed(Command& command);

}  // namespace vt::mail
