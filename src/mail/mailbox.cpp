/*
 * A queue that passes commands from callers to the task that runs a connection. Pushing adds a
 * command under the lock and signals; the task waits for the signal, then pops until the queue is
 * empty. Once the mailbox has ended, a command that carries a reply is answered with an error
 * instead of queued. Replies and the close hook run outside the lock, so they may call back into
 * the mailbox.
 */
#include "mail/detail/mailbox.h"

#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt::mail {

Mailbox::Mailbox(boost::asio::any_io_executor executor) : wakeup_(std::move(executor), 1) {}

void Mailbox::push(Command command) {
    {
        std::lock_guard guard(lock_);
        if (!ended_) {
            commands_.push_back(std::move(command));
            // Cleared by hand, so that a reply still set after the lock means the command was
            // refused.
            command.reply = nullptr;
        }
    }
    if (command.reply) return answer_closed(command);
    wake();
}

std::optional<Command> Mailbox::pop() {
    std::lock_guard guard(lock_);
    if (commands_.empty()) return std::nullopt;
    Command command = std::move(commands_.front());
    commands_.pop_front();
    return command;
}

boost::asio::awaitable<void> Mailbox::wait() {
    (void)co_await wakeup_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// The signal holds one pending wake-up; a send that finds it full is dropped, since the stored one
// already makes the task look.
void Mailbox::wake() {
    (void)wakeup_.try_send(boost::system::error_code());
}

void Mailbox::end() {
    std::deque<Command> left;
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        ended_ = true;
        left.swap(commands_);
        hook = std::move(on_close_);  // dropped outside the lock, unrun
    }
    for (auto& command : left) answer_closed(command);
}

void Mailbox::close() {
    std::deque<Command> left;
    std::function<void()> hook;
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        closed_ = true;
        ended_ = true;
        left.swap(commands_);
        hook = std::move(on_close_);
    }
    for (auto& command : left) answer_closed(command);
    if (hook) hook();
    wake();
}

// After close() the hook runs at once on the caller's thread, so a late registration is not lost.
void Mailbox::on_close(std::function<void()> hook) {
    {
        std::lock_guard guard(lock_);
        if (!closed_) {
            on_close_ = std::move(hook);
            return;
        }
    }
    hook();
}

void answer_closed(Command& command) {
    if (!command.reply) return;
    auto reply = std::move(command.reply);
    command.reply = nullptr;
    reply(core::fail(std::string(kClosed)));
}

}  // namespace vt::mail
