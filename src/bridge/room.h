#pragma once
// Waiting for a page's room (Page::when_room, EventHub::when_room) from a coroutine of the
// worker pool: a reader that must not outrun its page asks before each read.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt::bridge {

// Resumes the calling coroutine, on its own executor, once `ask` has called the function it is
// given. `ask` is EventHub::when_room or Channel::when_room, bound to its object.
template <class Ask>
boost::asio::awaitable<void> room(Ask ask) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [&ask](auto handler) {
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            ask([held] { boost::asio::post(std::move(*held)); });
        },
        boost::asio::use_awaitable);
}

}  // namespace vt::bridge
