#pragma once
// Baseline JFIF JPEG of a red-green-blue picture. Any thread.

#include <cstdint>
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

}  // namespace vt::control::detail
