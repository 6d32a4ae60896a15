#pragma once
// One connection's outgoing queue: first in first out, texts and a close request, bounded by the
// bytes it holds unsent. Commands push from any thread; the connection task, the only writer of
// its socket, takes items on its strand and is woken through a one-slot channel.

#include <cstddef>
#include <deque>
#include <functional>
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
    enum class Closing {
        No,
        Asked,    // lan_close or lan_stop: what was queued before goes out first
        Overflow  // the unsent bytes passed kMaxUnsent: nothing more goes out but the close frame
    };

    // `executor` is the connection's strand.
    explicit Outbox(boost::asio::any_io_executor executor);
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues a text; false when the connection is closing or has ended, or when the text would
    // take the unsent bytes past kMaxUnsent (the connection then closes). Any thread.
    bool push_text(std::string text);
    // Queues a close request: the texts before it are sent first. Any thread.
    void push_close();
    // `hook` is called once, outside the lock, when the connection is first asked to close (or
    // overflows): on the asking thread, or here at once if that has already happened.
    void on_closing(std::function<void()> hook);

    // The connection task's side, on its strand: everything queued, in order, in place of what
    // `into` held (the two swap, so their storage is reused). The texts stay counted as unsent
    // until sent(bytes) is called for them.
    void take(std::deque<Item>& into);
    void sent(std::size_t bytes);
    std::size_t size();
    Closing closing();
    // Waits until something was pushed or wake() was called since the last wait.
    boost::asio::awaitable<void> wait();
    void wake();
    // The task has ended: later pushes answer false.
    void end();

private:
    void ask_to_close(Closing why);

    std::mutex lock_;  // guards everything below up to wakeup_; never held across a wait or I/O
    std::deque<Item> items_;
    std::size_t unsent_ = 0;  // bytes of the texts queued or being written
    Closing closing_ = Closing::No;
    bool ended_ = false;
    std::function<void()> on_closing_;
    // A wake-up, not data: one slot is enough, a full slot already says "look again".
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wakeup_;
};

}  // namespace vt::lan
