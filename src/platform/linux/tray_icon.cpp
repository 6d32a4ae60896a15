#include "platform/linux/tray_icon.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "core/app_info.h"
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

namespace fs = std::filesystem;

// Where the pixels of the SVG at `size` are kept: named after the SVG's content, so a program
// with another icon never reads this one's.
fs::path cached_file(int size) {
    static const std::string name = [] {
        const auto svg = program_icon_svg();
        gchar* sum = g_compute_checksum_for_data(
            G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(svg.data()), svg.size());
        std::string out(sum, 16);
        g_free(sum);
        return out;
    }();
    return fs::path(g_get_user_cache_dir()) / core::kIdentifier / "icons" /
           (name + "-" + std::to_string(size) + ".rgba");
}

std::optional<std::vector<std::uint8_t>> from_cache(int size) {
    std::ifstream in(cached_file(size), std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> pixels(std::istreambuf_iterator<char>(in), {});
    // Anything but exactly one picture of this size (a file cut short, say) is drawn anew.
    if (pixels.size() != static_cast<std::size_t>(size) * size * 4) return std::nullopt;
    return pixels;
}

// Written under a name of its own and renamed, so a reader never sees half a file; a cache that
// cannot be written only means drawing again next time.
void keep_in_cache(int size, const std::vector<std::uint8_t>& pixels) {
    const fs::path file = cached_file(size);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return;
    fs::path part = file;
    part += ".part-" + std::to_string(::getpid());
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
        if (!out.flush()) {
            out.close();
            fs::remove(part, ec);
            return;
        }
    }
    fs::rename(part, file, ec);
    if (ec) fs::remove(part, ec);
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

std::optional<std::vector<std::uint8_t>> program_icon_rgba(int size) {
    if (size <= 0) return std::nullopt;
    if (auto pixels = from_cache(size)) return pixels;
    auto pixels = rendered(size);
    if (pixels) keep_in_cache(size, *pixels);
    return pixels;
}

std::vector<std::uint8_t> tray_icon_rgba(int size) {
    if (size <= 0) return {};
    if (auto pixels = program_icon_rgba(size)) return std::move(*pixels);
    return drawn(size);
}

}  // namespace vt::platform
