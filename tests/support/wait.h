#pragma once
// Waits with a deadline for tests: a wait that runs out is a test failure naming what did not
// happen, never a hang. The deadlines are generous; they only end a test that would otherwise
// hang.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <thread>

namespace vt::test_support {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kPatience = 60s;

// Polls `done` until it holds, for states that no event announces (a file appearing, a count
// in another process): prefer a future or a condition where there is one. False (and a failure
// naming `what`) once `deadline` passes.
inline bool wait_until(const std::function<bool()>& done, std::string_view what,
                       std::chrono::milliseconds deadline = kPatience) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "waited " << deadline.count() << " ms for: " << what;
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The future's value, or nothing (and a failure naming `what`) once `deadline` passes.
template <class T>
std::optional<T> get_within(std::future<T>& future, std::string_view what,
                            std::chrono::milliseconds deadline = kPatience) {
    if (future.wait_for(deadline) != std::future_status::ready) {
        ADD_FAILURE() << "waited " << deadline.count() << " ms for: " << what;
        return std::nullopt;
    }
    return future.get();
}

}  // namespace vt::test_support
