#pragma once
// The calling page of the benchmarks: always loaded, and what it is sent is dropped, so that a
// long run neither grows nor spends time keeping it (the tests' stand-in records every message).

#include <cstdint>
#include <string>

#include "bridge/page.h"

namespace vt::bench {

class BenchPage final : public bridge::Page {
public:
    const std::string& label() const override { return label_; }
    bool alive() const override { return true; }
    core::Result<void> send(std::uint32_t, json::value) override { return {}; }

private:
    std::string label_ = "main";
};

}  // namespace vt::bench
