// Local files stream to the page in bounded memory while the UI thread keeps turning: a sparse
// 2 GB file (it costs no disk) read whole by a real page through the local-file scheme, and a
// byte range near its end.
//
// The reading page is a page of the app's origin that this test serves itself. The program's
// local-file answers carry no CORS headers (the app's pages reach local files through media and
// image elements, which need none, and a file's own page runs no script), so the test's scheme
// adds them for its reader: the answers are otherwise the program's own.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime.h"
#include "platform/ui.h"
#include "platform/web_window.h"
#include "shell/assets.h"
#include "shell/local_files.h"

#include "page_driver.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kSize = 2ull << 30;
// Bytes written near the end of the otherwise empty file, for the range request to find.
constexpr std::string_view kTail = "the end is near";
constexpr std::uint64_t kTailAt = kSize - 100;
// WebKit reads a scheme's answer as fast as the disk gives it, without waiting for the page to
// consume what it has: bytes the page has not taken yet queue in this process on their way to
// the web process (seen under AddressSanitizer: 255 MB to 695 MB at the peak, from run to run),
// beyond what the stream itself holds (one 8 KB read). So the bound is the file's size, which an
// answer built in memory would hold whole; the growth seen is printed.
constexpr std::uint64_t kMaxGrowth = kSize;

struct Shared {
    fs::path scratch;
    fs::path big;
    LocalScope scope;
    std::unique_ptr<platform::WebWindow> window;
};
Shared* g = nullptr;

// What the process holds: its resident memory. Under AddressSanitizer, whose allocator keeps
// freed memory mapped (a 2 GB stream leaves some 400 MB of it resident although the program
// holds 20 MB), the bytes allocated and not yet freed instead.
std::uint64_t held_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
#endif
}

std::string js_string(const std::string& s) {
    return json::serialize(json::value(s));
}

// While alive: from a thread of its own, samples what the process holds and asks the UI thread
// for a tick, then samples again as soon as that tick has run there; records when each ran.
class Watch {
public:
    Watch() : baseline_(held_bytes()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                const std::uint64_t now = held_bytes();
                peak_ = std::max(peak_.load(), now);
                auto ran = std::make_shared<std::promise<void>>();
                auto done = ran->get_future();
                ++posted_;
                core::post_to_ui([this, ran] {
                    {
                        std::lock_guard guard(lock_);
                        ticks_.push_back(std::chrono::steady_clock::now());
                    }
                    ++ran_;
                    ran->set_value();
                });
                while (!stop_ && done.wait_for(100ms) != std::future_status::ready) {
                }
            }
        });
    }
    ~Watch() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        // The last tick asked for runs on this (the UI) thread.
        platform::ui_pump_until([this] { return ran_ == posted_; }, 10s);
    }
    std::uint64_t growth() const { return peak_ > baseline_ ? peak_ - baseline_ : 0; }
    std::size_t ticks() {
        std::lock_guard guard(lock_);
        return ticks_.size();
    }
    std::chrono::milliseconds longest_gap() {
        std::lock_guard guard(lock_);
        std::chrono::steady_clock::duration gap{};
        for (std::size_t i = 1; i < ticks_.size(); ++i)
            gap = std::max(gap, ticks_[i] - ticks_[i - 1]);
        return std::chrono::duration_cast<std::chrono::milliseconds>(gap);
    }

private:
    const std::uint64_t baseline_;
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> posted_{0};
    std::atomic<std::uint64_t> ran_{0};
    std::mutex lock_;  // guards ticks_
    std::vector<std::chrono::steady_clock::time_point> ticks_;
    std::thread thread_;
};

class LocalStreamE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Shared;
        auto scratch = e2e::start_scratch_session("vt-stream-e2e");
        ASSERT_TRUE(scratch) << "no display";
        g->scratch = *scratch;
        fs::create_directories(g->scratch / "Videos");
        g->big = g->scratch / "Videos" / "big film.bin";
        const int fd = ::open(g->big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kSize)), 0);
        ASSERT_EQ(::pwrite(fd, kTail.data(), kTail.size(), off_t(kTailAt)), ssize_t(kTail.size()));
        ::close(fd);
        g->scope.allow(g->scratch / "Videos");

        platform::install_web_host({
            .dispatch = [](const std::shared_ptr<bridge::Page>&, bridge::Invocation,
                           bridge::Reply reply) { reply(core::fail("No commands here.")); },
            .serve_app =
                [](const platform::WebRequest& r) {
                    if (r.path != "/reader.html") return serve_asset(r.path);
                    core::WebResponse page = core::plain_text_response(
                        200, "<!doctype html><meta charset=utf-8><title>reader</title>");
                    page.headers.front().second = "text/html; charset=utf-8";
                    return page;
                },
            .serve_file =
                [](const platform::WebRequest& r) {
                    const auto header = [&](std::string_view name) {
                        const std::string* value = core::find_header(r.headers, name);
                        return value ? std::optional<std::string_view>(*value) : std::nullopt;
                    };
                    core::WebResponse answer =
                        r.method == "OPTIONS" ? core::plain_text_response(204, "")
                                              : serve_local_file(g->scope, r.path, header("Range"),
                                                                 r.method, header("Origin"));
                    answer.headers.emplace_back("Access-Control-Allow-Origin",
                                                std::string(platform::kAppOrigin));
                    answer.headers.emplace_back("Access-Control-Allow-Headers", "Range");
                    answer.headers.emplace_back("Access-Control-Expose-Headers",
                                                "Content-Length, Content-Range");
                    return answer;
                },
            .page_gone = nullptr,
        });
        platform::WindowSettings settings;
        settings.label = "main";
        settings.title = "Vellumtide";
        settings.url = std::string(platform::kAppOrigin) + "/reader.html";
        g->window = platform::WebWindow::create(settings);
        g->window->show_and_focus();
    }
    static void TearDownTestSuite() {
        g->window.reset();
        std::error_code ec;
        fs::remove_all(g->scratch, ec);
        delete g;
    }
    std::string url() { return local_file_url(g->big); }
    static bool wait_for_reader() {
        for (int i = 0; i < 100; ++i) {
            if (e2e::eval(g->window.get(),
                          "return document.readyState === 'complete' && "
                          "document.title") == "\"reader\"")
                return true;
            platform::ui_pump_until([] { return false; }, 100ms);
        }
        return false;
    }
};

TEST_F(LocalStreamE2E, AWholeTwoGigabyteFileStreamsInBoundedMemory) {
    ASSERT_TRUE(wait_for_reader());
    Watch watch;
    const std::string got =
        e2e::eval(g->window.get(), "const r = await fetch(" + js_string(url()) + R"JS();
        if (r.status !== 200) return 'status ' + r.status;
        const reader = r.body.getReader();
        let n = 0;
        for (;;) {
            const {done, value} = await reader.read();
            if (done) break;
            n += value.length;
        }
        return r.headers.get('Content-Length') + ' ' + n;)JS",
                  600s);
    watch.stop();
    EXPECT_EQ(got, "\"" + std::to_string(kSize) + " " + std::to_string(kSize) + "\"");
    EXPECT_LT(watch.growth(), kMaxGrowth) << "grew by " << (watch.growth() >> 20) << " MB";
    EXPECT_GT(watch.ticks(), 10u);
    EXPECT_LT(watch.longest_gap(), 1000ms);
    std::printf("streamed %s; held memory grew by %llu MB; %zu ticks, longest gap %lld ms\n",
                got.c_str(), (unsigned long long)(watch.growth() >> 20), watch.ticks(),
                (long long)watch.longest_gap().count());
}

TEST_F(LocalStreamE2E, ARangeNearTheEndAnswers206WithThoseBytes) {
    ASSERT_TRUE(wait_for_reader());
    const std::uint64_t first = kTailAt - 2;
    const std::uint64_t last = kTailAt + kTail.size() + 1;
    const std::string got =
        e2e::eval(g->window.get(), "const r = await fetch(" + js_string(url()) +
                                       ", {headers: {Range: 'bytes=" + std::to_string(first) + "-" +
                                       std::to_string(last) + R"JS('}});
        const bytes = new Uint8Array(await r.arrayBuffer());
        return [r.status, r.headers.get('Content-Range'), r.headers.get('Content-Length'),
                Array.from(bytes, (b) => b ? String.fromCharCode(b) : '.').join('')];)JS");
    EXPECT_EQ(got, "[206,\"bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                       std::to_string(kSize) + "\",\"" + std::to_string(last - first + 1) +
                       "\",\"..the end is near..\"]");
}

}  // namespace
}  // namespace vt::shell
