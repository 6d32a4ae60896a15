#include "lan/detail/outbox.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt::lan {

Outbox::Outbox(boost::asio::any_io_executor executor) : wakeup_(std::move(executor), 1) {}

bool Outbox::push_text(std::string text) {
    return push(Item{Item::Kind::Text, std::move(text)});
}

void Outbox::push_close() {
    (void)push(Item{Item::Kind::Close, {}});
}

bool Outbox::push(Item item) {
    {
        std::lock_guard guard(lock_);
        if (ended_) return false;
        items_.push_back(std::move(item));
    }
    wake();
    return true;
}

std::deque<Outbox::Item> Outbox::take() {
    std::lock_guard guard(lock_);
    return std::exchange(items_, {});
}

std::size_t Outbox::size() {
    std::lock_guard guard(lock_);
    return items_.size();
}

boost::asio::awaitable<void> Outbox::wait() {
    (void)co_await wakeup_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

void Outbox::wake() {
    (void)wakeup_.try_send(boost::system::error_code());
}

void Outbox::end() {
    std::lock_guard guard(lock_);
    ended_ = true;
    items_.clear();
}

}  // namespace vt::lan
