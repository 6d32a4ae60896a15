#pragma once
// Failures are values: every fallible operation answers Result<T>, whose error side is a
// Failure carrying the text the web app shows the user unchanged.

#include <expected>
#include <string>
#include <utility>

namespace vt::core {

struct Failure {
    std::string text;

    Failure() = default;
    explicit Failure(std::string t) : text(std::move(t)) {}
    bool operator==(const Failure&) const = default;
};

template <typename T>
using Result = std::expected<T, Failure>;

inline std::unexpected<Failure> fail(std::string text) {
    return std::unexpected<Failure>(Failure(std::move(text)));
}

}  // namespace vt::core
