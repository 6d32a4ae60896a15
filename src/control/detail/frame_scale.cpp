#include "control/detail/frame_scale.h"

#include <algorithm>
#include <array>
#include <cstring>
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

const Divider& divide() {
    static const Divider divider;
    return divider;
}

// Target rows per band: small enough that two threads share a frame evenly, large enough that
// handing a band over costs little beside scaling it.
constexpr std::uint32_t kBandRows = 16;

}  // namespace

// The column side of a scale, worked out once and shared by every row (and band of rows).
//
// A block of at most five columns or rows is sampled whole, so at most five rows and five
// columns meet in a target pixel and its sums are exact in 16 bits. The sum of a target pixel is
// taken in two steps: first, per target row, the sum down the sampled rows of every sampled
// source column (for the usual shrink by less than three, every column in one run, which the
// compiler turns into vector additions); then across the target pixel's sampled columns. Integer
// sums do not depend on their order, so this gives exactly the pixels of the sample-by-sample
// definition.
struct RowScaler::Columns {
    // Distinct sampled source columns, increasing.
    std::vector<std::uint32_t> xs;
    // Per target column: the index in `xs` of its first sample, and how many it has (its
    // samples are consecutive in `xs`).
    std::vector<std::uint32_t> first;
    std::vector<std::uint8_t> count;
    // The same, as `most` indices in `xs` per target column, the missing ones pointing one past
    // the end of `xs` (a column of zeros), so every column adds up the same number of terms.
    std::vector<std::uint32_t> taps;
    std::uint32_t most = 1;
    // Per target column, for rows that reach past the buffer: byte offsets of its samples.
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> offsets_start;
    // Whether `xs` is one run of neighbouring columns.
    bool dense = true;
};

RowScaler::RowScaler(const platform::ScreenPixels& source, Size target)
    : source_(source), target_(target) {
    auto built = std::make_shared<Columns>();
    columns_ = built;
    if (target.width == 0 || target.height == 0 || source.width == 0 || source.height == 0) return;
    Columns& c = *built;
    c.first.resize(target.width);
    c.count.resize(target.width);
    c.offsets_start.resize(target.width + 1);
    c.offsets.reserve(std::size_t{target.width} * 3);
    for (std::uint32_t t = 0; t < target.width; ++t) {
        const Samples s = samples_of(t, target.width, source.width);
        c.offsets_start[t] = static_cast<std::uint32_t>(c.offsets.size());
        // Only the first sample can be the previous column's last (when the target is wider
        // than the source); the others are new.
        c.first[t] = !c.xs.empty() && c.xs.back() == s.first
                         ? static_cast<std::uint32_t>(c.xs.size() - 1)
                         : static_cast<std::uint32_t>(c.xs.size());
        std::uint8_t n = 0;
        for (std::uint32_t x = s.first; x < s.end; x += s.step, ++n) {
            if (c.xs.empty() || c.xs.back() != x) c.xs.push_back(x);
            c.offsets.push_back(x * 4);
        }
        c.count[t] = n;
    }
    c.offsets_start[target.width] = static_cast<std::uint32_t>(c.offsets.size());
    for (std::size_t k = 1; k < c.xs.size(); ++k)
        if (c.xs[k] != c.xs[k - 1] + 1) c.dense = false;
    c.most = *std::max_element(c.count.begin(), c.count.end());
    c.taps.assign(std::size_t{target.width} * c.most, static_cast<std::uint32_t>(c.xs.size()));
    for (std::uint32_t t = 0; t < target.width; ++t)
        for (std::uint32_t k = 0; k < c.count[t]; ++k) c.taps[t * c.most + k] = c.first[t] + k;
}

namespace {

// Across one target row: each target pixel is the sum of its `Taps` columns of `down` (blue,
// green, red and the fourth byte in 16 bits each, read as one 64-bit word: the sums of at most
// 25 samples never carry into the next channel), divided by its number of samples.
template <std::uint32_t Taps>
void across(const std::uint16_t* down, const std::uint32_t* taps, const std::uint8_t* counts,
            std::uint32_t row_count, std::uint32_t width, const std::uint64_t* reciprocal,
            std::uint8_t* __restrict o) {
    for (std::uint32_t t = 0; t < width; ++t, taps += Taps, o += 3) {
        std::uint64_t sum = 0;
        for (std::uint32_t k = 0; k < Taps; ++k) {
            std::uint64_t word;
            std::memcpy(&word, down + std::size_t{taps[k]} * 4, sizeof word);
            sum += word;
        }
        const std::uint64_t r = reciprocal[row_count * counts[t]];
        o[0] = static_cast<std::uint8_t>((((sum >> 32) & 0xffff) * r) >> 32);
        o[1] = static_cast<std::uint8_t>((((sum >> 16) & 0xffff) * r) >> 32);
        o[2] = static_cast<std::uint8_t>(((sum & 0xffff) * r) >> 32);
    }
}

}  // namespace

std::uint32_t RowScaler::bands() const {
    return (target_.height + kBandRows - 1) / kBandRows;
}

void RowScaler::band(std::uint32_t index, std::span<std::uint8_t> out) const {
    const std::uint32_t first = index * kBandRows;
    rows(first, std::min(first + kBandRows, target_.height), out);
}

void RowScaler::rows(std::uint32_t first_row, std::uint32_t end_row,
                     std::span<std::uint8_t> out) const {
    const Divider& divider = divide();
    const std::uint32_t tw = target_.width;
    if (tw == 0 || end_row <= first_row) return;
    std::uint8_t* o = out.data() + std::size_t{first_row} * tw * 3;
    if (source_.width == 0 || source_.height == 0) {
        std::fill(o, o + std::size_t{end_row - first_row} * tw * 3, std::uint8_t{0});
        return;
    }
    const Columns& c = *columns_;
    const std::uint8_t* bytes = source_.bytes.data();
    const std::size_t size = source_.bytes.size();
    const std::size_t base = std::size_t{c.xs.front()} * 4;
    const std::size_t run = (std::size_t{c.xs.back()} + 1) * 4 - base;

    // Per sampled column, its blue, green, red and fourth byte summed down the sampled rows;
    // then one column of zeros.
    std::vector<std::uint16_t> down((c.xs.size() + 1) * 4);
    // 2^32 / count rounded up, and 2^32 for one sample: exact quotients for these sums.
    std::array<std::uint64_t, 26> reciprocal{};
    reciprocal[1] = std::uint64_t{1} << 32;
    for (std::size_t n = 2; n < reciprocal.size(); ++n) reciprocal[n] = divider.reciprocal[n];
    std::array<std::size_t, 8> rows{};
    for (std::uint32_t r = first_row; r < end_row; ++r) {
        const Samples s = samples_of(r, target_.height, source_.height);
        std::size_t n = 0;
        for (std::uint32_t y = s.first; y < s.end && n < rows.size(); y += s.step)
            rows[n++] = y * source_.stride;
        // Whether every sample of this row lies within the buffer (always, for a whole picture).
        const bool inside = rows[n - 1] + std::size_t{source_.width} * 4 <= size;
        if (!inside) {
            scale_row_checked({rows.data(), n}, o);
            o += std::size_t{tw} * 3;
            continue;
        }
        std::uint16_t* __restrict d = down.data();
        if (c.dense) {
            const std::uint8_t* __restrict p = bytes + rows[0] + base;
            for (std::size_t i = 0; i < run; ++i) d[i] = p[i];
            for (std::size_t k = 1; k < n; ++k) {
                const std::uint8_t* __restrict q = bytes + rows[k] + base;
                for (std::size_t i = 0; i < run; ++i)
                    d[i] = static_cast<std::uint16_t>(d[i] + q[i]);
            }
        } else {
            for (std::size_t j = 0; j < c.xs.size(); ++j) {
                std::uint16_t b = 0, g = 0, red = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const std::uint8_t* p = bytes + rows[k] + std::size_t{c.xs[j]} * 4;
                    b = static_cast<std::uint16_t>(b + p[0]);
                    g = static_cast<std::uint16_t>(g + p[1]);
                    red = static_cast<std::uint16_t>(red + p[2]);
                }
                d[4 * j] = b;
                d[4 * j + 1] = g;
                d[4 * j + 2] = red;
                d[4 * j + 3] = 0;
            }
        }
        const auto row_count = static_cast<std::uint32_t>(n);
        const auto* taps = c.taps.data();
        const auto* counts = c.count.data();
        switch (c.most) {
            case 1:
                across<1>(d, taps, counts, row_count, tw, reciprocal.data(), o);
                break;
            case 2:
                across<2>(d, taps, counts, row_count, tw, reciprocal.data(), o);
                break;
            case 3:
                across<3>(d, taps, counts, row_count, tw, reciprocal.data(), o);
                break;
            case 4:
                across<4>(d, taps, counts, row_count, tw, reciprocal.data(), o);
                break;
            default:
                across<5>(d, taps, counts, row_count, tw, reciprocal.data(), o);
                break;
        }
        o += std::size_t{tw} * 3;
    }
}

// One target row whose samples may lie beyond the buffer, sample by sample.
void RowScaler::scale_row_checked(std::span<const std::size_t> rows, std::uint8_t* o) const {
    const Divider& divider = divide();
    const Columns& c = *columns_;
    const std::uint8_t* bytes = source_.bytes.data();
    const std::size_t size = source_.bytes.size();
    for (std::uint32_t t = 0; t < target_.width; ++t) {
        std::uint32_t red = 0, green = 0, blue = 0, count = 0;
        const std::uint32_t* first = c.offsets.data() + c.offsets_start[t];
        const std::uint32_t* last = c.offsets.data() + c.offsets_start[t + 1];
        for (const std::size_t row : rows) {
            for (const std::uint32_t* x = first; x != last; ++x) {
                const std::size_t at = row + *x;
                if (at + 3 > size) continue;
                blue += bytes[at];
                green += bytes[at + 1];
                red += bytes[at + 2];
                ++count;
            }
        }
        o[0] = divider(red, count);
        o[1] = divider(green, count);
        o[2] = divider(blue, count);
        o += 3;
    }
}

void scale_to_rgb(const platform::ScreenPixels& source, Size target, std::span<std::uint8_t> out) {
    RowScaler(source, target).rows(0, target.height, out);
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
