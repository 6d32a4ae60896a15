#include "platform/linux/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace vt::platform {
namespace {

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Coverage of a pixel by a shape edge `d` pixels inside (positive) or outside (negative).
double coverage(double d) {
    return std::clamp(d + 0.5, 0.0, 1.0);
}

}  // namespace

// A teal disc with a white "V".
std::vector<std::uint8_t> tray_icon_rgba(int size) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
    const double s = size, r = s / 2 - 0.5, c = s / 2, stroke = s * 0.09;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double disc = coverage(r - std::hypot(px - c, py - c));
            const double v = std::min(distance_to_segment(px, py, s * 0.28, s * 0.3, c, s * 0.72),
                                      distance_to_segment(px, py, c, s * 0.72, s * 0.72, s * 0.3));
            const double mark = coverage(stroke - v) * disc;
            auto* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            p[0] = static_cast<std::uint8_t>(std::lround(0x1f + (255 - 0x1f) * mark));
            p[1] = static_cast<std::uint8_t>(std::lround(0x7a + (255 - 0x7a) * mark));
            p[2] = static_cast<std::uint8_t>(std::lround(0x8c + (255 - 0x8c) * mark));
            p[3] = static_cast<std::uint8_t>(std::lround(255 * disc));
        }
    }
    return pixels;
}

}  // namespace vt::platform
