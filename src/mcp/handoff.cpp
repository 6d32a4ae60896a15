/*
 * Holds each agent request while the web app works on its answer. The connection's coroutine
 * stores a sender in the pending table, emits the event and sleeps on a timer; respond() or
 * drop_waiting() takes the sender out, decides the shared slot and cancels the timer. The first
 * decision under the slot's lock wins, so an answer racing with the timeout is either sent or
 * reported as undelivered, not both.
 */
#include "mcp/detail/handoff.h"

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json.h"

namespace vt::mcp {
namespace asio = boost::asio;

namespace detail {

bool Slot::deliver(Response a) {
    {
        std::lock_guard guard(lock);
        if (outcome != Outcome::waiting) return false;
        outcome = Outcome::answered;
        answer = std::move(a);
    }
    if (wake) wake();
    return true;
}

void Slot::drop() {
    {
        std::lock_guard guard(lock);
        if (outcome != Outcome::waiting) return;
        outcome = Outcome::dropped;
    }
    if (wake) wake();
}

// Giving up and reading the outcome share one lock: an answer that came just before the timeout is
// still returned, and one that comes after makes deliver() return false.
Slot::Outcome Slot::finish(Response& out) {
    std::lock_guard guard(lock);
    if (outcome == Outcome::waiting) outcome = Outcome::gave_up;
    if (outcome == Outcome::answered) out = std::move(answer);
    return outcome;
}

bool Slot::decided() {
    std::lock_guard guard(lock);
    return outcome != Outcome::waiting;
}

}  // namespace detail

// Destroying an unused sender is what tells the connection that no answer will come.
AnswerSender::~AnswerSender() {
    if (slot_) slot_->drop();
}

// Moving the slot out first leaves the destructor nothing to drop.
bool AnswerSender::send(Response answer) && {
    auto slot = std::move(slot_);
    return slot && slot->deliver(std::move(answer));
}

namespace {

using Pending = decltype(Mcp::pending);

// Removes the entry of `id`; the entry is destroyed by the caller, outside the lock.
Pending::node_type take(Mcp& mcp, std::uint64_t id) {
    std::lock_guard guard(mcp.pending_lock);
    return mcp.pending.extract(id);
}

json::value request_payload(std::uint64_t id, const Request& request) {
    json::object payload;
    payload["id"] = id;
    payload["authorization"] = request.code;
    if (request.session) payload["sessionId"] = *request.session;
    payload["body"] = request.body;
    return payload;
}

}  // namespace

asio::awaitable<Response> hand_over(Env& env, std::uint64_t id, Request request) {
    Mcp& mcp = env.state;
    auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    auto slot = std::make_shared<detail::Slot>();
    // The cancel runs on the connection's strand, after the connection has begun to wait.
    slot->wake = [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); };
    bool full = false;
    {
        std::lock_guard guard(mcp.pending_lock);
        // With 15 waiting, this request becomes the sixteenth; with 16 it is refused.
        full = mcp.pending.size() >= kMaxWaiting;
        // Ids are never reused, so an entry of the same id cannot be there.
        if (!full) mcp.pending.emplace(id, AnswerSender(slot));
    }
    if (full) {
        co_return error_answer(429,
                               "Too many requests at once. Wait for an answer, then ask again.");
    }
    bool emitted = true;
    try {
        // Emitted only once the entry is in the table, so that even an immediate answer finds it.
        env.events.emit("mcp-request", request_payload(id, request));
    } catch (...) {
        emitted = false;
    }
    if (!emitted) {
        auto entry = take(mcp, id);
        co_return error_answer(503, "Vellumtide could not take the request.");
    }

    timer->expires_after(env.settings.answer_wait);
    // A decision made before this check skips the wait, because its cancel could come too early to
    // end it. One made after it posts the cancel to this strand, where it runs once the wait is
    // pending.
    if (!slot->decided()) co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));

    Response answer;
    const auto outcome = slot->finish(answer);
    { auto entry = take(mcp, id); }
    switch (outcome) {
        case detail::Slot::Outcome::answered:
            co_return answer;
        case detail::Slot::Outcome::dropped:
            co_return error_answer(503, "Vellumtide stopped listening for agents.");
        default:
            co_return error_answer(504, "Vellumtide did not answer in time.");
    }
}

bool respond(Mcp& mcp, std::uint64_t id, std::uint16_t status, std::optional<std::string> session,
             std::string body) {
    // Checked before the entry is taken, so the request keeps waiting and a shorter answer can
    // still be sent.
    if (body.size() > kAnswerBodyLimit) return false;
    auto entry = take(mcp, id);
    if (entry.empty()) return false;
    if (session && !is_usable_session_id(*session)) session.reset();
    return std::move(entry.mapped()).send(Response{status, std::move(body), std::move(session)});
}

void drop_waiting(Mcp& mcp) {
    Pending dropped;
    {
        std::lock_guard guard(mcp.pending_lock);
        dropped.swap(mcp.pending);
    }
    // `dropped` goes out of scope here, outside the lock, waking every waiting connection.
}

}  // namespace vt::mcp
