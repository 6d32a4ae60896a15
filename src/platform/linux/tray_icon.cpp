#include "platform/linux/tray_icon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/desktop_integration.h"

namespace vt::platform {
namespace {

// The program's SVG at `size` pixels, or nothing without a loader that can draw it.
std::optional<std::vector<std::uint8_t>> rendered(int size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader) return std::nullopt;
    gdk_pixbuf_loader_set_size(loader, size, size);
    const auto svg = program_icon_svg();
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
    // Closed on every path: a loader left open warns when it is freed.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<std::vector<std::uint8_t>> out;
    if (pixbuf && gdk_pixbuf_get_width(pixbuf) == size && gdk_pixbuf_get_height(pixbuf) == size &&
        gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
        // A pixbuf keeps its colours unpremultiplied already; only its rows may be padded, and
        // a picture without alpha is opaque.
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* bits = gdk_pixbuf_read_pixels(pixbuf);
        out.emplace(static_cast<std::size_t>(size) * size * 4);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const guchar* from = bits + static_cast<std::size_t>(y) * stride + x * channels;
                auto* to = &(*out)[(static_cast<std::size_t>(y) * size + x) * 4];
                std::memcpy(to, from, 3);
                to[3] = channels == 4 ? from[3] : 255;
            }
        }
    }
    g_object_unref(loader);
    return out;
}

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Coverage of a pixel by a shape edge `d` pixels inside (positive) or outside (negative).
double coverage(double d) {
    return std::clamp(d + 0.5, 0.0, 1.0);
}

// The stand-in: a teal disc with a white "V".
std::vector<std::uint8_t> drawn(int size) {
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

}  // namespace

std::vector<std::uint8_t> tray_icon_rgba(int size) {
    if (size <= 0) return {};
    if (auto pixels = rendered(size)) return std::move(*pixels);
    return drawn(size);
}

}  // namespace vt::platform
