/*
 * Pushes change the queue under the lock, release it and then signal the channel, so a woken
 * reader finds the item already there. The signal carries no content: the reader takes the whole
 * batch with take() and reports written bytes through sent(), which makes room for later texts.
 * Closing is one-way: the first reason stays, and no text is accepted after it.
 */
#include "lan/detail/outbox.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt::lan {

Outbox::Outbox(boost::asio::any_io_executor executor) : wakeup_(std::move(executor), 1) {}

bool Outbox::push_text(std::string text) {
    bool overflow = false;
    {
        std::lock_guard guard(lock_);
        if (ended_ || closing_ != Closing::No) return false;
        // Landing exactly on the limit is allowed: with 1,000,000 bytes unsent, a 48,576-byte text
        // fits and one byte more overflows.
        overflow = unsent_ + text.size() > kMaxUnsent;
        if (!overflow) {
            unsent_ += text.size();
            items_.push_back(Item{Item::Kind::Text, std::move(text)});
        }
    }
    // ask_to_close locks the same non-recursive mutex, so the guard above must be gone by now.
    if (overflow) {
        ask_to_close(Closing::Overflow);
        return false;
    }
    wake();
    return true;
}

void Outbox::push_close() {
    ask_to_close(Closing::Asked);
}

void Outbox::ask_to_close(Closing why) {
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        if (ended_ || closing_ != Closing::No) return;
        closing_ = why;
        if (why == Closing::Overflow) {
            items_.clear();  // the bytes in the batch being written stay counted until it ends
        }
        items_.push_back(Item{Item::Kind::Close, {}});
        hook = std::move(on_closing_);
    }
    if (hook) hook();
    wake();
}

void Outbox::on_closing(std::function<void()> hook) {
    {
        std::lock_guard guard(lock_);
        if (closing_ == Closing::No) {
            on_closing_ = std::move(hook);
            return;
        }
    }
    hook();  // asked before the task could listen
}

void Outbox::take(std::deque<Item>& into) {
    // Cleared before locking, so pushes do not wait while old texts are destroyed.
    into.clear();
    std::lock_guard guard(lock_);
    into.swap(items_);
}

void Outbox::sent(std::size_t bytes) {
    std::lock_guard guard(lock_);
    // end() may already have zeroed the count; the clamp keeps a late report from wrapping it
    // below zero.
    unsent_ -= std::min(unsent_, bytes);
}

std::size_t Outbox::size() {
    std::lock_guard guard(lock_);
    return items_.size();
}

Outbox::Closing Outbox::closing() {
    std::lock_guard guard(lock_);
    return closing_;
}

boost::asio::awaitable<void> Outbox::wait() {
    (void)co_await wakeup_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

void Outbox::wake() {
    (void)wakeup_.try_send(boost::system::error_code());
}

void Outbox::end() {
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        ended_ = true;
        items_.clear();
        unsent_ = 0;
        hook = std::move(on_closing_);  // dropped outside the lock
    }
}

}  // namespace vt::lan
