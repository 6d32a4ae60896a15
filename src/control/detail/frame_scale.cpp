#include "control/detail/frame_scale.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace vt::control::detail {
namespace {

// The samples of one target row or column: source positions first, first + step, … below end.
struct Samples {
    std::uint32_t first;
    std::uint32_t end;
    std::uint32_t step;
};

Samples samples_of(std::uint32_t index, std::uint32_t target, std::uint32_t source) {
    const auto first = static_cast<std::uint32_t>(std::uint64_t{index} * source / target);
    auto end = static_cast<std::uint32_t>(std::uint64_t{index + 1} * source / target);
    if (end <= first) end = first + 1;
    end = std::min(end, source);
    const std::uint32_t step = std::max<std::uint32_t>((end - first) / 3, 1);
    return {first, end, step};
}

// sum / count by a multiplication for the small counts the grid gives (exact while
// sum × count < 2^32, which 255 × count² keeps for every count in the table).
struct Divider {
    std::array<std::uint64_t, 64> reciprocal{};
    Divider() {
        for (std::uint64_t c = 1; c < reciprocal.size(); ++c)
            reciprocal[c] = (std::uint64_t{1} << 32) / c + 1;
    }
    std::uint8_t operator()(std::uint32_t sum, std::uint32_t count) const {
        if (count <= 1) return static_cast<std::uint8_t>(sum);
        if (count < reciprocal.size())
            return static_cast<std::uint8_t>((sum * reciprocal[count]) >> 32);
        return static_cast<std::uint8_t>(sum / count);
    }
};

}  // namespace

void scale_to_rgb(const platform::ScreenPixels& source, Size target, std::span<std::uint8_t> out) {
    static const Divider divide;
    if (target.width == 0 || target.height == 0) return;
    const std::uint8_t* bytes = source.bytes.data();
    const std::size_t size = source.bytes.size();
    if (source.width == 0 || source.height == 0) {
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        return;
    }

    // Byte offsets of every column's samples, laid out column after column.
    std::vector<std::uint32_t> column_offsets;
    std::vector<std::uint32_t> column_start(target.width + 1);
    column_offsets.reserve(std::size_t{target.width} * 3);
    for (std::uint32_t c = 0; c < target.width; ++c) {
        column_start[c] = static_cast<std::uint32_t>(column_offsets.size());
        const Samples s = samples_of(c, target.width, source.width);
        for (std::uint32_t x = s.first; x < s.end; x += s.step) column_offsets.push_back(x * 4);
    }
    column_start[target.width] = static_cast<std::uint32_t>(column_offsets.size());

    std::vector<std::size_t> rows;
    std::uint8_t* o = out.data();
    for (std::uint32_t r = 0; r < target.height; ++r) {
        rows.clear();
        const Samples s = samples_of(r, target.height, source.height);
        for (std::uint32_t y = s.first; y < s.end; y += s.step) rows.push_back(y * source.stride);
        // Whether every sample of this row lies within the buffer (always, for a whole picture).
        const bool inside = rows.back() + std::size_t{source.width} * 4 <= size;
        for (std::uint32_t c = 0; c < target.width; ++c) {
            std::uint32_t red = 0, green = 0, blue = 0, count = 0;
            const std::uint32_t* first = column_offsets.data() + column_start[c];
            const std::uint32_t* last = column_offsets.data() + column_start[c + 1];
            for (const std::size_t row : rows) {
                for (const std::uint32_t* x = first; x != last; ++x) {
                    const std::size_t at = row + *x;
                    if (!inside && at + 3 > size) continue;
                    blue += bytes[at];
                    green += bytes[at + 1];
                    red += bytes[at + 2];
                    ++count;
                }
            }
            o[0] = divide(red, count);
            o[1] = divide(green, count);
            o[2] = divide(blue, count);
            o += 3;
        }
    }
}

Size frame_size(std::uint32_t max_width, Size desktop) {
    std::uint32_t width = std::max<std::uint32_t>(max_width, 160);
    width = std::min(width, std::max<std::uint32_t>(desktop.width, 1));
    width = std::min<std::uint32_t>(width, 2560);
    const std::uint64_t height =
        desktop.width == 0 ? 0 : std::uint64_t{width} * desktop.height / desktop.width;
    return {width, static_cast<std::uint32_t>(std::max<std::uint64_t>(height, 1))};
}

int jpeg_quality(double fraction) {
    // Written so that a fraction that is not a number lands on the low end.
    if (!(fraction >= 0.2)) fraction = 0.2;
    if (fraction > 0.95) fraction = 0.95;
    return static_cast<int>(fraction * 100);
}

double mean_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // Nothing to compare counts as a change.
    if (a.empty() || a.size() != b.size()) return std::numeric_limits<double>::infinity();
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return static_cast<double>(sum) / static_cast<double>(a.size());
}

}  // namespace vt::control::detail
