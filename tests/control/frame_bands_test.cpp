// Screen pictures scaled in bands on several threads, and the encoder's kept buffers: the same
// pixels and bytes as one thread working alone, for sizes that divide evenly and sizes that do
// not.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <random>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace vt::control::detail
