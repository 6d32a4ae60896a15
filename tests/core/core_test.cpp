#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/base64.h"
#include "core/cancel_signal.h"
#include "core/os_error.h"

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

}  // namespace
}  // namespace vt::core
