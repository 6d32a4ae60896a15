#pragma once
// The one stand-in for a loaded page in tests and benchmarks: a window label, a switch for
// "the page has gone away", and a record of every channel message it was sent.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/page.h"

namespace vt::test_support {

class TestPage final : public bridge::Page {
public:
    using Sent = std::pair<std::uint32_t, json::value>;

    explicit TestPage(std::string label = "main") : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    bool alive() const override { return alive_; }

    // Any thread, as the bridge may send from the worker pool.
    core::Result<void> send(std::uint32_t channel, json::value message) override {
        if (!alive_) return core::fail(std::string(bridge::kPageGone));
        std::lock_guard guard(lock_);
        sent_.emplace_back(channel, std::move(message));
        return {};
    }

    // As navigation or a closed window would end the page.
    void set_alive(bool alive) { alive_ = alive; }

    // A copy of every message sent so far, in the order it arrived.
    std::vector<Sent> sent() const {
        std::lock_guard guard(lock_);
        return sent_;
    }

private:
    const std::string label_;
    std::atomic<bool> alive_ = true;
    mutable std::mutex lock_;  // guards sent_; held only to append or copy
    std::vector<Sent> sent_;
};

}  // namespace vt::test_support
