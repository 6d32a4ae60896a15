#include "core/cancel_signal.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace vt::core {
namespace detail {

struct CancelState {
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    bool fired = false;
    std::uint64_t next_key = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;

    void fire() {
        std::map<std::uint64_t, std::function<void()>> run;
        {
            std::lock_guard guard(lock);
            if (fired) return;
            fired = true;
            run.swap(callbacks);
        }
        changed.notify_all();
        // Callbacks run outside the lock so they may touch the watch again.
        for (auto& [key, fn] : run) fn();
    }
};

}  // namespace detail

bool CancelWatch::fired() const {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    return state_->fired;
}

std::uint64_t CancelWatch::on_fire(std::function<void()> fn) const {
    if (!state_) return 0;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->fired) {
            const auto key = state_->next_key++;
            state_->callbacks.emplace(key, std::move(fn));
            return key;
        }
    }
    fn();
    return 0;
}

void CancelWatch::forget(std::uint64_t key) const {
    if (!state_ || key == 0) return;
    std::lock_guard guard(state_->lock);
    state_->callbacks.erase(key);
}

bool CancelWatch::wait_for(std::chrono::milliseconds timeout) const {
    if (!state_) return false;
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, timeout, [&] { return state_->fired; });
}

CancelTrigger& CancelTrigger::operator=(CancelTrigger&& other) noexcept {
    if (this != &other) {
        if (state_) state_->fire();
        state_ = std::move(other.state_);
    }
    return *this;
}

CancelTrigger::~CancelTrigger() {
    if (state_) state_->fire();
}

void CancelTrigger::fire() {
    if (state_) state_->fire();
}

std::pair<CancelTrigger, CancelWatch> make_cancel_signal() {
    auto state = std::make_shared<detail::CancelState>();
    return {CancelTrigger(state), CancelWatch(state)};
}

}  // namespace vt::core
