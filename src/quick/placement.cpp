#include <algorithm>
#include <cmath>
#include <limits>

#include "quick/quick.h"

namespace vt::quick {
namespace {

int clamp_to_int(double v) {
    if (std::isnan(v)) return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return int(std::clamp(std::trunc(v), lo, hi));
}

int clamp_to_int(std::int64_t v) {
    return int(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
}

}  // namespace

BoxPlace place_box(const platform::WorkArea& area) {
    const std::int64_t width = clamp_to_int(double(kBoxWidth) * area.scale);
    const std::int64_t height = clamp_to_int(double(kBoxHeight) * area.scale);
    // 64-bit on the way, so no sum of 32-bit values overflows; C++ division truncates toward
    // zero, as the placement wants.
    const std::int64_t x = std::int64_t(area.x) + (std::int64_t(area.width) - width) / 2;
    const std::int64_t y = std::max<std::int64_t>(
        area.y, std::int64_t(area.y) + std::int64_t(area.height) / 3 - height / 2);
    return {clamp_to_int(x), clamp_to_int(y), int(width), int(height)};
}

}  // namespace vt::quick
