// Screen pictures scaled in bands and encoded in strips on several threads, and the encoder's
// kept buffers: the same pixels and bytes as one thread working alone, for sizes that divide
// evenly and sizes that do not.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "control/detail/frame_bands.h"
#include "control/detail/frame_jpeg.h"
#include "control/detail/frame_scale.h"

namespace vt::control::detail {
namespace {

// The sparse grid sample by sample, written from its definition: rows y0, y0 + step, … below
// y1 and the same for columns, samples past the buffer left out, integer means, 0 for none.
std::vector<std::uint8_t> reference_scale(const platform::ScreenPixels& source, Size target) {
    std::vector<std::uint8_t> out;
    const auto block = [](std::uint64_t i, std::uint64_t t, std::uint64_t s) {
        std::uint64_t first = i * s / t, end = (i + 1) * s / t;
        if (end <= first) end = first + 1;
        end = std::min(end, s);
        return std::tuple(first, end, std::max<std::uint64_t>((end - first) / 3, 1));
    };
    for (std::uint32_t r = 0; r < target.height; ++r) {
        const auto [y0, y1, ys] = block(r, target.height, source.height);
        for (std::uint32_t c = 0; c < target.width; ++c) {
            const auto [x0, x1, xs] = block(c, target.width, source.width);
            std::uint32_t sum[3] = {0, 0, 0}, count = 0;
            for (auto y = y0; y < y1; y += ys) {
                for (auto x = x0; x < x1; x += xs) {
                    const std::size_t at = y * source.stride + x * 4;
                    if (at + 3 > source.bytes.size()) continue;
                    for (int k = 0; k < 3; ++k) sum[k] += source.bytes[at + 2 - k];
                    ++count;
                }
            }
            for (int k = 0; k < 3; ++k)
                out.push_back(
                    static_cast<std::uint8_t>(sum[k] / std::max<std::uint32_t>(count, 1)));
        }
    }
    return out;
}

// A pool of `threads` threads, run until the test ends.
struct Pool {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{
        context.get_executor()};
    std::vector<std::thread> threads;
    explicit Pool(unsigned n) {
        for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { context.run(); });
    }
    ~Pool() {
        guard.reset();
        for (auto& t : threads) t.join();
    }
};

TEST(FrameScale, BandsOnSeveralThreadsGiveTheGridsPixels) {
    struct Case {
        std::uint32_t width, height;
        std::size_t stride_extra;  // bytes after each row
        std::size_t cut;           // bytes missing from the end of the buffer
        Size target;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, {1280, 720}},  // the usual frame
        {1920, 1080, 0, 0, {64, 36}},     // its thumbnail
        {3840, 1080, 0, 0, {2560, 720}},  // two monitors
        {1366, 768, 0, 0, {1000, 562}},   // blocks of uneven sizes
        {1001, 999, 0, 0, {333, 97}},     // odd everything, blocks of 3 and 10 rows
        {997, 601, 12, 0, {160, 96}},     // rows longer than their pixels, sparse columns
        {641, 479, 0, 641 * 4 * 7 + 5, {640, 479}},  // a short buffer: its last rows cut off
        {50, 40, 0, 0, {64, 36}},                    // a thumbnail wider than its desktop
        {7, 5, 0, 0, {3, 2}},
        {1, 1, 0, 0, {1, 1}},
    };
    std::mt19937 random(25);
    Pool pool(3);
    for (const Case& c : cases) {
        const std::size_t stride = std::size_t{c.width} * 4 + c.stride_extra;
        std::vector<std::uint8_t> bytes(stride * c.height - c.cut);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        const platform::ScreenPixels source{bytes, c.width, c.height, stride};
        const auto expected = reference_scale(source, c.target);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                                 std::to_string(c.target.width) + "x" +
                                 std::to_string(c.target.height);

        std::vector<std::uint8_t> alone(expected.size(), 0x55);
        scale_to_rgb(source, c.target, alone);
        EXPECT_EQ(alone, expected) << what;

        const RowScaler scaler(source, c.target);
        for (unsigned helpers : {0u, 1u, 3u}) {
            std::vector<std::uint8_t> shared(expected.size(), 0x66);
            run_bands(pool.context.get_executor(), helpers, scaler.bands(),
                      [&](std::uint32_t band) { scaler.band(band, shared); });
            EXPECT_EQ(shared, expected) << what << " with " << helpers << " helpers";
        }
        // Bands in reverse order, as another thread might take them.
        std::vector<std::uint8_t> reversed(expected.size(), 0x77);
        for (std::uint32_t b = scaler.bands(); b-- > 0;) scaler.band(b, reversed);
        EXPECT_EQ(reversed, expected) << what << " reversed";
    }
}

TEST(FrameBands, EveryBandRunsOnceWhateverThePoolIsDoing) {
    // A pool whose only thread is held busy until the bands are done: the caller runs them all.
    Pool busy(1);
    std::promise<void> release;
    boost::asio::post(busy.context, [done = release.get_future().share()] { done.wait(); });
    Pool idle(4);
    boost::asio::io_context stopped;  // never run: its helpers never start
    struct Way {
        const char* what;
        boost::asio::any_io_executor pool;
    };
    const Way ways[] = {{"busy", busy.context.get_executor()},
                        {"idle", idle.context.get_executor()},
                        {"never run", stopped.get_executor()}};
    for (const Way& way : ways) {
        for (std::uint32_t count : {0u, 1u, 2u, 45u, 1000u}) {
            std::vector<std::atomic<int>> runs(count);
            run_bands(way.pool, 3, count, [&runs](std::uint32_t band) { runs[band].fetch_add(1); });
            for (std::uint32_t i = 0; i < count; ++i)
                ASSERT_EQ(runs[i].load(), 1) << way.what << ", band " << i << " of " << count;
        }
    }
    release.set_value();
}

TEST(FrameBands, ATeamAskedForAheadRunsEveryBandOrLetsItsHelpersGo) {
    Pool pool(2);
    const auto pool_is_free = [&pool] {
        std::promise<void> ran;
        boost::asio::post(pool.context, [&ran] { ran.set_value(); });
        return ran.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    for (std::uint32_t count : {0u, 1u, 45u}) {
        std::vector<std::atomic<int>> runs(count);
        int firsts = 0;
        {
            BandTeam team(pool.context.get_executor(), 2);
            team.run(
                count, [&runs](std::uint32_t band) { runs[band].fetch_add(1); },
                [&firsts] { ++firsts; });
        }
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(firsts, 1) << count;
        EXPECT_TRUE(pool_is_free()) << count;
    }
    // A team that is never given work (the picture failed, or was the same): both of the pool's
    // threads it held come back.
    { BandTeam team(pool.context.get_executor(), 2); }
    EXPECT_TRUE(pool_is_free());
}

TEST(FrameJpeg, TheKeptBufferGivesTheSameBytesAfterLargerPictures) {
    const auto picture = [](Size size) {
        std::vector<std::uint8_t> rgb(std::size_t{size.width} * size.height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
        return rgb;
    };
    const Size small{97, 31}, large{1283, 721};
    for (int quality : {50, 95}) {
        const auto first = encode_jpeg(picture(small), small, quality);
        ASSERT_TRUE(first) << first.error().text;
        const auto big = encode_jpeg(picture(large), large, quality);
        ASSERT_TRUE(big) << big.error().text;
        std::vector<std::uint8_t> lent;
        const auto again = with_jpeg(
            picture(small), small, quality,
            [&lent](std::span<const std::uint8_t> jpeg) { lent.assign(jpeg.begin(), jpeg.end()); });
        ASSERT_TRUE(again) << again.error().text;
        EXPECT_EQ(lent, *first) << quality;
        EXPECT_EQ(big->at(0), 0xFF);
        EXPECT_EQ(big->at(big->size() - 1), 0xD9);  // the image ends with its end marker
    }
}

// The pixels libjpeg-turbo decodes from `jpeg`, with the size it read; nothing when it fails.
struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};
std::optional<Decoded> decode(std::span<const std::uint8_t> jpeg) {
    std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    Decoded d;
    int subsampling = 0, colours = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &d.width, &d.height,
                            &subsampling, &colours) != 0)
        return std::nullopt;
    d.rgb.resize(std::size_t(d.width) * d.height * 3);
    if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height,
                      TJPF_RGB, 0) != 0)
        return std::nullopt;
    return d;
}

// The restart interval (DRI) and the restart markers of the coded data, in the order met; the
// scan's bytes have every 0xFF of their own followed by 0x00.
struct Restarts {
    int interval = -1;
    std::vector<int> markers;
};
Restarts restarts_of(std::span<const std::uint8_t> j) {
    Restarts found;
    std::size_t i = 2;
    while (i + 4 <= j.size() && j[i + 1] != 0xDA) {
        const std::size_t length = (j[i + 2] << 8) | j[i + 3];
        if (j[i + 1] == 0xDD) found.interval = (j[i + 4] << 8) | j[i + 5];
        i += 2 + length;
    }
    i += 2 + ((j[i + 2] << 8) | j[i + 3]);
    for (; i + 1 < j.size(); ++i)
        if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7) found.markers.push_back(j[i + 1]);
    return found;
}

TEST(FrameJpeg, StripsOnSeveralThreadsDecodeToTheWholeEncodesPixels) {
    struct Case {
        Size size;
        std::uint32_t strip_rows;
    };
    const Case cases[] = {
        {{1280, 720}, 32},  // the usual frame, 23 strips
        {{1283, 721}, 48},  // neither side a multiple of 16: a last strip of one row
        {{33, 17}, 16},     // two strips, the last one row
        {{250, 47}, 16},    // three strips, the last 15 rows
        {{97, 15}, 16},     // shorter than one strip
        {{160, 1}, 16},     // one row
        {{1, 1}, 16},
        {{17, 200}, 17},  // strips asked for in rows that are no multiple of 16: 16
        {{64, 300}, 16},  // 19 strips: the markers go round RST0 … RST7 twice
    };
    std::mt19937 random(7);
    Pool pool(3);
    StripJpeg jpeg;  // one kept across pictures, as a thread of the program keeps it
    for (const Case& c : cases) {
        // Smooth gradients with noise, so every block has coefficients to code.
        std::vector<std::uint8_t> rgb(std::size_t{c.size.width} * c.size.height * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>((i / 3 % c.size.width) + (i / 3 / c.size.width) * 2 +
                                               random() % 32);
        for (int quality : {50, 95}) {
            const std::string what = std::to_string(c.size.width) + "x" +
                                     std::to_string(c.size.height) + " at " +
                                     std::to_string(quality);
            const auto whole = encode_jpeg(rgb, c.size, quality);
            ASSERT_TRUE(whole) << whole.error().text;
            const auto expected = decode(*whole);
            ASSERT_TRUE(expected) << what;

            jpeg.start(c.size, quality, c.strip_rows);
            const std::uint32_t rows = std::max<std::uint32_t>(c.strip_rows / 16 * 16, 16);
            const std::uint32_t strips =
                c.size.height <= c.strip_rows ? 1 : (c.size.height + rows - 1) / rows;
            ASSERT_EQ(jpeg.strips(), strips) << what;
            run_bands(pool.context.get_executor(), 3, jpeg.strips(),
                      [&](std::uint32_t strip) { jpeg.encode(strip, rgb); });
            std::vector<std::uint8_t> joined;
            const auto done = jpeg.join(rgb, [&joined](std::span<const std::uint8_t> bytes) {
                joined.assign(bytes.begin(), bytes.end());
            });
            ASSERT_TRUE(done) << done.error().text;

            const auto decoded = decode(joined);
            ASSERT_TRUE(decoded) << what;
            EXPECT_EQ(decoded->width, static_cast<int>(c.size.width)) << what;
            EXPECT_EQ(decoded->height, static_cast<int>(c.size.height)) << what;
            EXPECT_TRUE(decoded->rgb == expected->rgb) << what;

            const Restarts found = restarts_of(joined);
            std::vector<int> markers;
            for (std::uint32_t k = 0; k + 1 < strips; ++k) markers.push_back(0xD0 + k % 8);
            EXPECT_EQ(found.markers, markers) << what;
            const std::uint32_t block = quality < 90 ? 16 : 8;
            const int interval =
                strips == 1 ? -1
                            : static_cast<int>((c.size.width + block - 1) / block * (rows / block));
            EXPECT_EQ(found.interval, interval) << what;
            if (strips == 1) EXPECT_EQ(joined, *whole) << what;
        }
    }
}

TEST(FrameJpeg, StripsThatFailedAreEncodedWhole) {
    const Size size{40, 40};
    const std::vector<std::uint8_t> rgb(std::size_t{size.width} * size.height * 3, 0x80);
    StripJpeg jpeg;
    jpeg.start(size, 50, 16);
    ASSERT_EQ(jpeg.strips(), 3u);
    jpeg.encode(0, rgb);
    jpeg.encode(2, rgb);  // strip 1 never encoded
    std::vector<std::uint8_t> joined;
    ASSERT_TRUE(jpeg.join(rgb, [&joined](std::span<const std::uint8_t> bytes) {
        joined.assign(bytes.begin(), bytes.end());
    }));
    EXPECT_EQ(joined, *encode_jpeg(rgb, size, 50));
    // A buffer shorter than the picture: no strip can be encoded, and the whole encode says why.
    jpeg.start(size, 50, 16);
    const std::vector<std::uint8_t> short_rgb(10);
    for (std::uint32_t i = 0; i < jpeg.strips(); ++i) jpeg.encode(i, short_rgb);
    EXPECT_EQ(jpeg.join(short_rgb, [](std::span<const std::uint8_t>) {}),
              core::fail("The picture is smaller than its size says."));
}

TEST(FrameBands, StripRows) {
    struct Case {
        std::uint32_t height;
        unsigned threads;
        std::uint32_t rows;
    };
    const Case cases[] = {
        {720, 1, 720}, {721, 1, 721}, {1, 1, 1},      // one thread: one strip, whatever the height
        {720, 2, 64},  {720, 8, 48},  {720, 12, 32},  // at least 12 strips, two per thread
        {20, 8, 16},   {1, 12, 16},                   // never fewer than 16 rows
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_rows(c.height, c.threads), c.rows) << c.height << " on " << c.threads;
}

}  // namespace
}  // namespace vt::control::detail
