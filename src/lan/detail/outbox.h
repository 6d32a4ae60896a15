#pragma once
// One connection's outgoing queue: unbounded, first in first out, texts and close requests.
// Commands push from any thread; the connection task, the only writer of its socket, takes items
// on its strand and is woken through a one-slot channel.

#include <deque>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "lan/lan.h"

namespace vt::lan {

class Outbox {
public:
    struct Item {
        enum class Kind { Text, Close } kind = Kind::Text;
        std::string text;
    };

    // `executor` is the connection's strand.
    explicit Outbox(boost::asio::any_io_executor executor);
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues a text; false when the connection task has already ended. Any thread.
    bool push_text(std::string text);
    // Queues a close request: the texts before it are sent first. Any thread.
    void push_close();

    // The connection task's side, on its strand: everything queued, in order.
    std::deque<Item> take();
    std::size_t size();
    // Waits until something was pushed or wake() was called since the last wait.
    boost::asio::awaitable<void> wait();
    void wake();
    // The task has ended: later pushes answer false.
    void end();

private:
    bool push(Item item);

    std::mutex lock_;  // guards items_ and ended_; never held across a wait or I/O
    std::deque<Item> items_;
    bool ended_ = false;
    // A wake-up, not data: one slot is enough, a full slot already says "look again".
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup_;
};

}  // namespace vt::lan
