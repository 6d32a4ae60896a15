#pragma once
// Baseline JFIF JPEG of a red-green-blue picture, whole on one thread or in strips on several.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "control/detail/frame_scale.h"
#include "core/result.h"

namespace vt::control::detail {

// Encodes `rgb` (size.width × size.height × 3 bytes, rows top to bottom) at `quality` (1 … 100):
// 8-bit YCbCr, chroma halved both ways below 90 and kept whole from 90 up. A failure carries the
// encoder's own description.
core::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgb, Size size,
                                                    int quality);

// The same JPEG, lent to `use` straight from the encoder's buffer, which the calling thread
// keeps for its next picture (so `use` must not keep the span, nor encode on this thread).
core::Result<void> with_jpeg(std::span<const std::uint8_t> rgb, Size size, int quality,
                             const std::function<void(std::span<const std::uint8_t>)>& use);

// One picture's JPEG made in horizontal strips that different threads encode at once, then
// joined into one baseline JFIF JPEG with a restart marker between strips: a restart sets the
// decoder's DC predictions back to zero, as a strip encoded on its own begins, so each strip's
// coded data is what a single encoder with that restart interval writes. The pixels decode
// exactly as with_jpeg's (same tables, same coefficients); only the coding between strips
// differs. One StripJpeg serves one picture at a time and may be kept for the next.
class StripJpeg {
public:
    // A new picture of `size` at `quality` (as with_jpeg), in strips of `strip_rows` rows (a
    // multiple of 16, so every strip but the last holds whole rows of blocks): one strip when the
    // picture is not taller, or when a strip would hold more blocks than a restart interval can
    // name.
    void start(Size size, int quality, std::uint32_t strip_rows);

    std::uint32_t strips() const { return static_cast<std::uint32_t>(count_); }
    // The picture's rows first_row(i) … end_row(i) − 1 are strip i's.
    std::uint32_t first_row(std::uint32_t index) const { return index * strip_rows_; }
    std::uint32_t end_row(std::uint32_t index) const;

    // Encodes strip `index` from `rgb`, the whole picture's buffer, of which only the strip's
    // rows are read. Any thread (each keeps its own encoder); different strips may run at
    // once, each strip once per picture, all before join().
    void encode(std::uint32_t index, std::span<const std::uint8_t> rgb);

    // The joined JPEG, lent to `use` from this object's buffer until the next start(). When a
    // strip failed or the strips' headers disagree (an encoder set otherwise from outside, to
    // restart intervals or tables of its own), the picture is encoded whole on this thread
    // instead, with with_jpeg's answer and failure.
    core::Result<void> join(std::span<const std::uint8_t> rgb,
                            const std::function<void(std::span<const std::uint8_t>)>& use);

private:
    struct Strip {
        std::vector<std::uint8_t> bytes;  // tjBufSize of the strip, so the encoder never grows it
        std::size_t size = 0;             // bytes written; 0 when the encode failed
    };
    bool joined();

    Size size_;
    int quality_ = 0;
    std::uint32_t strip_rows_ = 0;
    std::uint32_t restart_interval_ = 0;  // blocks of one strip
    std::size_t count_ = 0;               // strips of this picture
    std::vector<Strip> strips_;           // at least count_; kept for later pictures
    std::vector<std::uint8_t> out_;
};

}  // namespace vt::control::detail
