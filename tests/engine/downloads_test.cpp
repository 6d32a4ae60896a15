// The download registry and the cancel checks around unpacking: a registration removes only
// its own entry, a retry waits for the cancelled download it replaces, exit cancels everything,
// and a cancelled installation unpacks nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "engine/detail/common.h"
#include "engine/engine.h"
#include "engine/state.h"

namespace vt::engine {
namespace {

using detail::cancel_download;
using detail::DownloadRegistration;
using detail::register_download;

// A wait returns as soon as its future is ready, so this generous bound costs a passing run
// nothing and leaves a busy machine time to start the thread.
constexpr auto kDeadline = std::chrono::seconds(20);

// The refusal's text, or "registered".
std::string refusal(const core::Result<DownloadRegistration>& result) {
    // The error is read only on the failing branch, where a result holds one.
    return result ? "registered" : result.error().text;
}

TEST(DownloadRegistry, AFinishingDownloadLeavesTheRetryThatReplacedItAlone) {
    Engine engine;
    // The registration sits in an optional so that reset() can end this download at a chosen
    // moment, before the test's scope closes.
    auto first = std::make_optional(*register_download(engine, "m.gguf"));
    EXPECT_EQ(refusal(register_download(engine, "m.gguf")), "That is already downloading.");

    // Cancelling fires the signal and frees the name for a retry, but the first download has not
    // ended: its registration still exists, so the retry is accepted and has something to wait
    // for.
    cancel_download(engine, "m.gguf");
    EXPECT_TRUE(first->cancel().fired());
    auto retry = register_download(engine, "m.gguf");
    ASSERT_TRUE(retry);
    // The retry waits until the first download has wholly ended...
    auto waited = std::async(std::launch::async, [&] { return retry->wait_for_previous(); });
    // The wait must still be blocked here. A thread that starts late times out as well, so a slow
    // machine cannot fail this check.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    first.reset();  // ...which is now: its ending must not touch the retry's entry
    ASSERT_EQ(waited.wait_for(kDeadline), std::future_status::ready);
    // True means the earlier download ended; a wait cut short by a cancel answers false, as the
    // next test shows.
    EXPECT_TRUE(waited.get());
    EXPECT_FALSE(retry->cancel().fired());
    EXPECT_EQ(refusal(register_download(engine, "m.gguf")), "That is already downloading.");

    cancel_download(engine, "m.gguf");
    EXPECT_TRUE(retry->cancel().fired());
    cancel_download(engine, "not running");  // ignored
}

TEST(DownloadRegistry, ACancelEndsTheWaitForThePreviousDownload) {
    Engine engine;
    auto first = register_download(engine, "engine");
    ASSERT_TRUE(first);
    cancel_download(engine, "engine");
    auto retry = register_download(engine, "engine");
    ASSERT_TRUE(retry);
    // The first registration lives until the end of this test, so only the cancel below can end
    // this wait.
    auto waited = std::async(std::launch::async, [&] { return retry->wait_for_previous(); });
    // The cancel may land before or after the other thread starts to wait; either way the answer
    // must be false.
    cancel_download(engine, "engine");
    ASSERT_EQ(waited.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(waited.get());
}

TEST(DownloadRegistry, ExitCancelsEveryDownloadAndRefusesNewOnes) {
    Engine engine;
    auto install = register_download(engine, "engine");
    auto model = register_download(engine, "a.gguf");
    ASSERT_TRUE(install && model);
    cancel_all_downloads(engine);
    EXPECT_TRUE(install->cancel().fired());
    EXPECT_TRUE(model->cancel().fired());
    // The flag outlasts the cancelled downloads, so even a name that was never registered is
    // refused from here on.
    EXPECT_TRUE(engine.exiting.load());
    EXPECT_EQ(refusal(register_download(engine, "b.gguf")), "Cancelled.");
}

TEST(DownloadRegistry, ACancelledInstallationUnpacksNothing) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "vt-cancelled-unpack";
    // Leftovers of an earlier run would make the emptiness check below fail.
    fs::remove_all(root);
    fs::create_directories(root / "source" / "top");
    fs::create_directories(root / "staging");
    std::ofstream(root / "source" / "top" / "llama-server") << "server";
    const std::string tar = "tar -czf " + (root / "build.tar.gz").string() + " -C " +
                            (root / "source").string() + " top";
    // The archive is made by the system's tar command, so the test needs one on the path.
    ASSERT_EQ(std::system(tar.c_str()), 0);

    auto [trigger, watch] = core::make_cancel_signal();
    // The signal fires before unpacking starts, so not even the first entry may reach the staging
    // folder.
    trigger.fire();
    auto got = extract_archive(root / "build.tar.gz", root / "staging", watch);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "Cancelled.");
    EXPECT_TRUE(fs::is_empty(root / "staging"));

    // The same archive unpacks under a signal that has not fired, which proves that the refusal
    // above came from the cancel and not from a bad archive. The server file then lies directly in
    // staging: the archive's single top folder is dropped.
    auto [unfired, open] = core::make_cancel_signal();
    ASSERT_TRUE(extract_archive(root / "build.tar.gz", root / "staging", open));
    EXPECT_TRUE(fs::exists(root / "staging" / "llama-server"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace vt::engine
