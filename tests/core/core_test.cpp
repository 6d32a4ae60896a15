#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "core/base64.h"
#include "core/cancel_signal.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "core/text.h"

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

// Threads whose long task has ended are handed later ones: every task runs, once, and never on
// a thread that is still running another; a stop ends the parked threads.
TEST(Runtime, ParkedThreadsTakeLaterLongTasksAndEndAtStop) {
    Runtime runtime(1, 1);
    struct Tally {
        std::mutex lock;
        std::condition_variable changed;
        std::set<std::thread::id> busy;  // threads running a task now
        std::set<std::thread::id> used;
        int ran = 0;
        bool shared = false;  // a task started on a thread that was running another
    };
    auto tally = std::make_shared<Tally>();
    const auto task = [tally] {
        {
            std::lock_guard guard(tally->lock);
            tally->shared = tally->shared || !tally->busy.insert(std::this_thread::get_id()).second;
            tally->used.insert(std::this_thread::get_id());
        }
        std::this_thread::yield();
        std::lock_guard guard(tally->lock);
        tally->busy.erase(std::this_thread::get_id());
        ++tally->ran;
        tally->changed.notify_all();
    };
    constexpr int kOneByOne = 50;
    constexpr int kAtOnce = 200;
    for (int i = 0; i < kOneByOne; ++i) {
        ASSERT_TRUE(runtime.spawn_long(task));
        std::unique_lock lock(tally->lock);
        ASSERT_TRUE(tally->changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return tally->ran == i + 1; }));
    }
    {
        // One after another, the tasks found a parked thread rather than a new one each.
        std::lock_guard guard(tally->lock);
        EXPECT_LT(tally->used.size(), std::size_t(kOneByOne));
    }
    for (int i = 0; i < kAtOnce; ++i) ASSERT_TRUE(runtime.spawn_long(task));
    {
        std::unique_lock lock(tally->lock);
        ASSERT_TRUE(tally->changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return tally->ran == kOneByOne + kAtOnce; }));
        EXPECT_FALSE(tally->shared);
    }
    // Parked threads count as running until they end: the stop wakes them, and all are joined.
    EXPECT_EQ(runtime.stop(std::chrono::seconds(30)), Stopped::Clean);
    EXPECT_FALSE(runtime.spawn_long(task));
    std::lock_guard guard(tally->lock);
    EXPECT_EQ(tally->ran, kOneByOne + kAtOnce);
}

// Stop finishes small work already queued on the blocking pool, and gives up on a task that
// outlives the limit instead of waiting for it.
// A widened blocking pool runs that many tasks at once: each of these waits for all the others
// to have started. Widening again to fewer, or once stopping, starts nothing.
TEST(Runtime, AWidenedBlockingPoolRunsThatManyTasksAtOnce) {
    Runtime runtime(1, 1);
    constexpr int kThreads = 5;
    runtime.widen_blocking(kThreads);
    runtime.widen_blocking(2);
    struct Meeting {
        std::mutex lock;
        std::condition_variable changed;
        int arrived = 0;
        int met = 0;
    };
    auto meeting = std::make_shared<Meeting>();
    for (int i = 0; i < kThreads; ++i) {
        boost::asio::post(runtime.blocking(), [meeting] {
            std::unique_lock lock(meeting->lock);
            ++meeting->arrived;
            meeting->changed.notify_all();
            if (meeting->changed.wait_for(lock, std::chrono::seconds(30),
                                          [&] { return meeting->arrived == kThreads; }))
                ++meeting->met;
            meeting->changed.notify_all();
        });
    }
    std::unique_lock lock(meeting->lock);
    ASSERT_TRUE(meeting->changed.wait_for(lock, std::chrono::seconds(60),
                                          [&] { return meeting->met == kThreads; }));
    lock.unlock();
    EXPECT_EQ(runtime.stop(), Stopped::Clean);
    runtime.widen_blocking(10);  // nothing starts after the stop
}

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

namespace vt::core {
namespace {

// Bytes fed in pieces: the text given back for each piece, and what is held back after it.
TEST(TakeUtf8, HoldsOnlyAnUnfinishedCharacterAndReplacesWhatCanNeverBeValid) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> texts;  // one per piece, then the last flush
    };
    const Case cases[] = {
        {{"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!", ""}},
        {{"\xE2", "\x82", "\xAC"}, {"", "", "\xE2\x82\xAC", ""}},
        {{"\xF0\x9F\x98", "\x80"}, {"", "\xF0\x9F\x98\x80", ""}},
        // A byte that can never start or continue a character is replaced at once.
        {{"a\xFF"
          "b"},
         {"a\xEF\xBF\xBD"
          "b",
          ""}},
        {{"\xC0\xAF"}, {"\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
        // A broken sequence is one replacement, and the byte that broke it starts afresh.
        {{"\xE2\x82"
          "A"},
         {"\xEF\xBF\xBD"
          "A",
          ""}},
        {{"\xED\xA0\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
        {{"\xF4\x90\x80\x80"}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", ""}},
        // An unfinished character left at the very end is one replacement.
        {{"ok\xF0\x9F"}, {"ok", "\xEF\xBF\xBD"}},
        {{""}, {"", ""}},
    };
    for (const Case& c : cases) {
        std::string pending;
        std::vector<std::string> texts;
        for (const auto& piece : c.pieces) {
            pending += piece;
            texts.push_back(take_utf8(pending, false));
        }
        texts.push_back(take_utf8(pending, true));
        EXPECT_EQ(texts, c.texts) << c.pieces.front();
        EXPECT_TRUE(pending.empty());
    }
}

}  // namespace
}  // namespace vt::core
