// The arithmetic of screen pictures: scaling on small known pictures, frame sizes, quality, the
// change measure, and what the JPEG encoder writes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "control/detail/frame_jpeg.h"
#include "control/detail/frame_scale.h"

namespace vt::control::detail {
namespace {

struct Rgb {
    std::uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A 32-bit blue-green-red picture painted by `paint(x, y)`, `keep` bytes of it kept (all by
// default), to stand for a shorter buffer than the size says.
struct Picture {
    std::vector<std::uint8_t> bytes;
    platform::ScreenPixels pixels;
    Picture(std::uint32_t w, std::uint32_t h, const std::function<Rgb(int, int)>& paint,
            std::size_t keep = SIZE_MAX) {
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const Rgb p = paint(static_cast<int>(x), static_cast<int>(y));
                bytes.insert(bytes.end(), {p.b, p.g, p.r, 0xee});
            }
        }
        bytes.resize(std::min(bytes.size(), keep));
        pixels = {bytes, w, h, std::size_t{w} * 4};
    }
};

std::vector<Rgb> scaled(const Picture& picture, Size target) {
    std::vector<std::uint8_t> out(std::size_t{target.width} * target.height * 3, 0x55);
    scale_to_rgb(picture.pixels, target, out);
    std::vector<Rgb> pixels;
    for (std::size_t i = 0; i < out.size(); i += 3)
        pixels.push_back({out[i], out[i + 1], out[i + 2]});
    return pixels;
}

TEST(FrameScale, TheSparseGridOfSmallKnownPictures) {
    struct Case {
        const char* what;
        Picture picture;
        Size target;
        std::vector<Rgb> expected;
    };
    const auto steps = [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(10 * x + y), static_cast<std::uint8_t>(100 + x),
                   static_cast<std::uint8_t>(200 - y)};
    };
    const Case cases[] = {
        // Blocks of 3 × 3, every pixel sampled; red 10x + y averages to 11 and 41.
        {"6x3 to 2x1", Picture(6, 3, steps), {2, 1}, {{11, 101, 199}, {41, 104, 199}}},
        // Means are truncated: (10 + 11) / 2.
        {"truncated mean",
         Picture(2, 1,
                 [](int x, int) {
                     return Rgb{std::uint8_t(10 + x), 0, 0};
                 }),
         {1, 1},
         {{10, 0, 0}}},
        // A block 12 wide is sampled at 0, 4 and 8 only.
        {"sparse columns",
         Picture(12, 1,
                 [](int x, int) {
                     return Rgb{std::uint8_t(x % 4 ? 255 : 30), 0, 7};
                 }),
         {1, 1},
         {{30, 0, 7}}},
        // Uneven blocks: columns 0..2, then 3..6.
        {"uneven blocks",
         Picture(7, 1,
                 [](int x, int) {
                     return Rgb{std::uint8_t(10 * x), 0, 0};
                 }),
         {2, 1},
         {{10, 0, 0}, {45, 0, 0}}},
        // Sparse rows: a block 9 high is sampled at rows 0, 3 and 6.
        {"sparse rows",
         Picture(1, 9,
                 [](int, int y) {
                     return Rgb{0, std::uint8_t(y % 3 ? 255 : 3 * y), 0};
                 }),
         {1, 1},
         {{0, 9, 0}}},
        // A buffer holding only the first row: samples of the second are left out.
        {"short buffer",
         Picture(
             2, 2,
             [](int x, int y) {
                 return Rgb{std::uint8_t(y ? 250 : 10 + 10 * x), 1, 2};
             },
             8),
         {1, 1},
         {{15, 1, 2}}},
        // No bytes at all: no samples, black.
        {"empty buffer", Picture(4, 4, steps, 0), {2, 1}, {{0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case& c : cases) EXPECT_EQ(scaled(c.picture, c.target), c.expected) << c.what;
}

TEST(FrameScale, AThumbnailOfAWideDesktopKeepsColoursAndSides) {
    // Two monitors side by side, red on the left, blue on the right.
    const Picture desktop(3840, 1080, [](int x, int) {
        return x < 1920 ? Rgb{200, 10, 20} : Rgb{5, 6, 250};
    });
    const auto thumbnail = scaled(desktop, kThumbnailSize);
    ASSERT_EQ(thumbnail.size() * 3, kThumbnailBytes);
    for (std::size_t i = 0; i < thumbnail.size(); ++i) {
        const bool left = i % 64 < 32;
        EXPECT_EQ(thumbnail[i], left ? Rgb(200, 10, 20) : Rgb(5, 6, 250)) << i;
    }
}

TEST(FrameScale, FrameSizes) {
    struct Case {
        std::uint32_t max_width;
        Size desktop;
        Size expected;
    };
    const Case cases[] = {
        {0, {1920, 1080}, {160, 90}},
        {100, {1920, 1080}, {160, 90}},
        {4000, {1920, 1080}, {1920, 1080}},
        {1280, {1920, 1080}, {1280, 720}},
        {0, {3840, 1080}, {160, 45}},
        {100, {3840, 1080}, {160, 45}},
        {4000, {3840, 1080}, {2560, 720}},
        {std::numeric_limits<std::uint32_t>::max(), {10000, 5000}, {2560, 1280}},
        // A desktop narrower than 160 gives its own width.
        {0, {100, 50}, {100, 50}},
        {500, {1, 1}, {1, 1}},
        // Never less than one row.
        {300, {3000, 1}, {300, 1}},
        // Integer division of the height: 1366 × 768 at 1000 wide.
        {1000, {1366, 768}, {1000, 562}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame_size(c.max_width, c.desktop), c.expected)
            << c.max_width << " on " << c.desktop.width << "x" << c.desktop.height;
    }
}

TEST(FrameScale, QualityFractions) {
    const std::pair<double, int> cases[] = {
        {1.0, 95},
        {0.95, 95},
        {0.9, 90},
        {0.5, 50},
        {0.2, 20},
        {0.05, 20},
        {0.0, 20},
        // Truncated, not rounded: 0.29 × 100 is 28.999….
        {0.29, 28},
        {-3.0, 20},
        {std::numeric_limits<double>::infinity(), 95},
        {-std::numeric_limits<double>::infinity(), 20},
        {std::numeric_limits<double>::quiet_NaN(), 20},
    };
    for (const auto& [fraction, quality] : cases)
        EXPECT_EQ(jpeg_quality(fraction), quality) << fraction;
}

TEST(FrameScale, MeanDifference) {
    using Bytes = std::vector<std::uint8_t>;
    const std::tuple<Bytes, Bytes, double> cases[] = {
        {{0, 0, 0}, {0, 0, 0}, 0.0},
        {{0, 10, 255, 7}, {10, 0, 0, 7}, 68.75},
        {{}, {}, std::numeric_limits<double>::infinity()},
        {{1, 2}, {1, 2, 3}, std::numeric_limits<double>::infinity()},
    };
    for (const auto& [a, b, expected] : cases) EXPECT_EQ(mean_difference(a, b), expected);
}

// ---- JPEG --------------------------------------------------------------------------------------

struct JpegFacts {
    bool jfif = false;
    int frame_marker = 0;  // 0xC0 for baseline
    int width = 0, height = 0;
    std::string sampling;  // "HxV" of each component, e.g. "2x2,1x1,1x1"
};

// Walks the markers up to the first scan.
JpegFacts read_jpeg(const std::vector<std::uint8_t>& j) {
    JpegFacts facts;
    std::size_t i = 2;
    while (i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xDA) {
        const int marker = j[i + 1];
        const std::size_t length = (j[i + 2] << 8) | j[i + 3];
        const std::uint8_t* body = j.data() + i + 4;
        if (marker == 0xE0 && length >= 7 &&
            std::string(body, body + 5) == std::string("JFIF\0", 5))
            facts.jfif = true;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            facts.frame_marker = marker;
            facts.height = (body[1] << 8) | body[2];
            facts.width = (body[3] << 8) | body[4];
            for (int c = 0; c < body[5]; ++c) {
                const std::uint8_t f = body[6 + 3 * c + 1];
                if (c) facts.sampling += ",";
                facts.sampling += std::to_string(f >> 4) + "x" + std::to_string(f & 15);
            }
        }
        i += 2 + length;
    }
    return facts;
}

TEST(FrameJpeg, BaselineJfifWithChromaHalvedBelowNinety) {
    const Size size{33, 17};
    std::vector<std::uint8_t> rgb(std::size_t{size.width} * size.height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    const std::pair<int, const char*> cases[] = {
        {20, "2x2,1x1,1x1"}, {50, "2x2,1x1,1x1"}, {89, "2x2,1x1,1x1"},
        {90, "1x1,1x1,1x1"}, {95, "1x1,1x1,1x1"},
    };
    for (const auto& [quality, sampling] : cases) {
        auto jpeg = encode_jpeg(rgb, size, quality);
        ASSERT_TRUE(jpeg) << jpeg.error().text;
        const JpegFacts facts = read_jpeg(*jpeg);
        EXPECT_TRUE(facts.jfif) << quality;
        EXPECT_EQ(facts.frame_marker, 0xC0) << quality;
        EXPECT_EQ(facts.width, 33);
        EXPECT_EQ(facts.height, 17);
        EXPECT_EQ(facts.sampling, sampling) << quality;
    }
}

TEST(FrameJpeg, TheEncodersOwnTextOnFailure) {
    const std::vector<std::uint8_t> rgb(3);
    EXPECT_EQ(encode_jpeg(rgb, {0, 0}, 50), core::fail("tjCompress2(): Invalid argument"));
}

}  // namespace
}  // namespace vt::control::detail
