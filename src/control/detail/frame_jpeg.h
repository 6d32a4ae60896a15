#pragma once
// Baseline JFIF JPEG of a red-green-blue picture. Any thread.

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

}  // namespace vt::control::detail
