#pragma once
// The arithmetic of screen pictures: how a desktop picture is scaled down, how big a frame is,
// the JPEG quality a caller's fraction means, and how different two thumbnails are. Pure
// functions, any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/screen_capture.h"

namespace vt::control::detail {

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// The picture the change test compares: 64 × 36, 3 bytes per pixel.
inline constexpr Size kThumbnailSize{64, 36};
inline constexpr std::size_t kThumbnailBytes = 64 * 36 * 3;

// Scales a 32-bit blue-green-red picture to `target` red-green-blue bytes, rows top to bottom,
// into `out` (target.width × target.height × 3 bytes). Each target pixel is the integer mean of
// a sparse grid of about three by three source pixels spread over the source block it covers,
// so the cost follows the target's size, not the source's. Samples that would lie beyond the
// source's bytes are left out; a pixel with none is black.
void scale_to_rgb(const platform::ScreenPixels& source, Size target, std::span<std::uint8_t> out);

// The same scale in bands of target rows that may run on different threads at once, each
// writing only its own rows of `out`: any split gives exactly scale_to_rgb's pixels. Holds
// `source`'s view, not its bytes. Any thread; const members may run concurrently.
class RowScaler {
public:
    RowScaler(const platform::ScreenPixels& source, Size target);

    // How many bands the target's rows make, and the scale of band `index` into `out` (the
    // whole target's buffer).
    std::uint32_t bands() const;
    void band(std::uint32_t index, std::span<std::uint8_t> out) const;
    // Target rows first_row … end_row − 1 into `out` (the whole target's buffer).
    void rows(std::uint32_t first_row, std::uint32_t end_row, std::span<std::uint8_t> out) const;

private:
    struct Columns;
    void scale_row_checked(std::span<const std::size_t> rows, std::uint8_t* out) const;

    platform::ScreenPixels source_;
    Size target_;
    std::shared_ptr<const Columns> columns_;
};

// The frame's size for a wanted width on a desktop of `desktop`: at least 160 wide, at most the
// desktop's width and 2560, the height in proportion (integer division), at least 1.
Size frame_size(std::uint32_t max_width, Size desktop);

// A quality fraction clamped to 0.2 … 0.95, as a JPEG quality of 20 … 95 (truncated).
int jpeg_quality(double fraction);

// The mean absolute difference of two byte strings; infinite when they are empty or differ in
// length.
double mean_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace vt::control::detail
