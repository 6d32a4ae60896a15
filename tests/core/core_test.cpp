#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/base64.h"
#include "core/cancel_signal.h"
#include "core/os_error.h"
#include "core/runtime.h"

namespace vt::core {
namespace {

TEST(Base64, RoundTripsAndRefusesWhatIsNotStandard) {
    const std::pair<std::string, std::string> pairs[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [plain, encoded] : pairs) {
        EXPECT_EQ(base64_encode(plain), encoded);
        auto back = base64_decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm-v", "Zm_v", "Zh==", "Zm9=Zm9v", "=Zm9"})
        EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(OsError, NamesTheSystemMessageAndCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(std::error_code(EACCES, std::generic_category())),
              "Permission denied (os error 13)");
}

TEST(CancelSignal, FiresOnceAndWhenTheTriggerIsDropped) {
    int calls = 0;
    {
        auto [trigger, watch] = make_cancel_signal();
        watch.on_fire([&] { ++calls; });
        EXPECT_FALSE(watch.fired());
        trigger.fire();
        trigger.fire();
        EXPECT_TRUE(watch.fired());
        watch.on_fire([&] { ++calls; });  // already fired: runs at once
    }
    EXPECT_EQ(calls, 2);

    CancelWatch watch;
    {
        auto signal = make_cancel_signal();
        watch = signal.second;
        auto moved = std::move(signal.first);
        EXPECT_FALSE(watch.fired());
    }
    EXPECT_TRUE(watch.fired());

    auto [trigger, waiting] = make_cancel_signal();
    const auto key = waiting.on_fire([&] { ++calls; });
    waiting.forget(key);
    std::thread firing([t = std::move(trigger)]() mutable { t.fire(); });
    EXPECT_TRUE(waiting.wait_for(std::chrono::seconds(5)));
    firing.join();
    EXPECT_EQ(calls, 2);
}

// Long tasks each get a thread: more of them than the pools have threads all run at once.
TEST(Runtime, LongTasksDoNotWaitForEachOther) {
    Runtime runtime(1, 1);
    constexpr int kTasks = 6;
    struct Meeting {
        std::mutex lock;
        std::condition_variable all_here;
        int here = 0;
        int saw_everyone = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(runtime.spawn_long([meeting] {
            std::unique_lock lock(meeting->lock);
            ++meeting->here;
            meeting->all_here.notify_all();
            if (meeting->all_here.wait_for(lock, std::chrono::seconds(20),
                                           [&] { return meeting->here == kTasks; }))
                ++meeting->saw_everyone;
        }));
    }
    EXPECT_EQ(runtime.stop(std::chrono::seconds(30)), Stopped::Clean);
    EXPECT_EQ(meeting->saw_everyone, kTasks);
    EXPECT_FALSE(runtime.spawn_long([] {}));  // refused once stopping
}

// Stop finishes small work already queued on the blocking pool, and gives up on a task that
// outlives the limit instead of waiting for it.
TEST(Runtime, StopIsBoundedAndFinishesQueuedBlockingWork) {
    auto written = std::make_shared<std::atomic<int>>(0);
    {
        Runtime runtime(1, 1);
        // The one blocking thread is held, so the writes are still queued when stop begins.
        auto [go, gate] = make_cancel_signal();
        boost::asio::post(runtime.blocking(),
                          [gate] { (void)gate.wait_for(std::chrono::seconds(20)); });
        for (int i = 0; i < 3; ++i)
            boost::asio::post(runtime.blocking(), [written] { ++*written; });
        go.fire();
        EXPECT_EQ(runtime.stop(std::chrono::seconds(20)), Stopped::Clean);
        EXPECT_EQ(written->load(), 3);
    }

    auto [release, released] = make_cancel_signal();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    Runtime runtime(1, 1);
    // Holds its thread until released: stands for a transfer that never ends.
    ASSERT_TRUE(runtime.spawn_long([released, ended] {
        while (!released.wait_for(std::chrono::seconds(60))) {
        }
        ended->store(true);
    }));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runtime.stop(std::chrono::milliseconds(200)), Stopped::Abandoned);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(runtime.stop(), Stopped::Abandoned);  // the first answer stays
    EXPECT_FALSE(ended->load());
    release.fire();  // the abandoned thread ends on its own; it owns what it touches
}

}  // namespace
}  // namespace vt::core
