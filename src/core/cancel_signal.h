#pragma once
// A one-shot cancellation signal with a firing side and a waiting side. The firing side is
// move-only; destroying it without firing counts as firing, so a registry that drops its entry
// on any exit path cancels the work it was tracking. The waiting side may be copied freely.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace vt::core {

namespace detail {
struct CancelState;
}

class CancelWatch {
public:
    CancelWatch() = default;
    // False for a default-constructed watch, which never fires.
    bool valid() const { return state_ != nullptr; }
    bool fired() const;
    // Calls `fn` once when the signal fires (at once, on this thread, if it already has).
    // Returns a key for forget(). The callback runs on the firing thread and must be short.
    std::uint64_t on_fire(std::function<void()> fn) const;
    void forget(std::uint64_t key) const;
    // Blocks until fired or until `timeout` passes; answers whether it fired.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    friend std::pair<class CancelTrigger, CancelWatch> make_cancel_signal();
    explicit CancelWatch(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class CancelTrigger {
public:
    CancelTrigger() = default;
    CancelTrigger(CancelTrigger&&) noexcept = default;
    CancelTrigger& operator=(CancelTrigger&& other) noexcept;
    CancelTrigger(const CancelTrigger&) = delete;
    CancelTrigger& operator=(const CancelTrigger&) = delete;
    ~CancelTrigger();

    void fire();

private:
    friend std::pair<CancelTrigger, CancelWatch> make_cancel_signal();
    explicit CancelTrigger(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::CancelState> state_;
};

std::pair<CancelTrigger, CancelWatch> make_cancel_signal();

}  // namespace vt::core
