// control_frame through the dispatcher, as a page calls it, on the display of $DISPLAY:
//   control_frame_bench changing CALLS   one caller's calls back to back (maxWidth 1280,
//                                        quality 0.5) on a screen something keeps redrawing;
//                                        the median time of the calls that answered a picture,
//                                        pictures per second over the run, and this process's
//                                        processor time (user + system) per picture
//   control_frame_bench forced CALLS     the same with `force`: every call a full picture, the
//                                        steady rate of capture, scaling and encoding however
//                                        fast the screen is redrawn
//   control_frame_bench still CALLS      one full picture, then CALLS calls on a still screen;
//                                        the median time of the "same" answers
// Prints one JSON line. bench/control_frame.py runs both beside ffmpeg.

#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "app/host.h"
#include "bench_page.h"

using namespace vt;
using Clock = std::chrono::steady_clock;

namespace {

using bench::BenchPage;

struct Timed {
    double ms;
    bool same;
    std::size_t base64_bytes;
};

Timed call_frame(app::Host& host, const std::shared_ptr<BenchPage>& page, bool force) {
    std::promise<core::Result<bridge::Answer>> answered;
    const auto start = Clock::now();
    host.dispatcher().dispatch(
        page,
        bridge::Invocation{"control_frame",
                           json::object{{"maxWidth", 1280}, {"quality", 0.5}, {"force", force}}},
        [&answered](core::Result<bridge::Answer> answer) {
            answered.set_value(std::move(answer));
        });
    auto answer = answered.get_future().get();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!answer) {
        std::fprintf(stderr, "control_frame failed: %s\n", answer.error().text.c_str());
        std::exit(1);
    }
    const auto& frame = std::get<json::value>(*answer).as_object();
    return {ms, frame.at("same").as_bool(), frame.at("data").as_string().size()};
}

// User and system processor time of this process so far, in milliseconds.
double cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: control_frame_bench changing|forced|still CALLS\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const int calls = std::atoi(argv[2]);
    core::set_ui_poster([](core::UiTask task) { task(); });
    app::Host host(app::Settings{.dirs = core::app_dirs_under("/nonexistent")});
    auto page = std::make_shared<BenchPage>();

    // Warm-up: the connection, the shared buffers, the encoder of each blocking thread.
    for (int i = 0; i < 8; ++i) call_frame(host, page, true);

    std::vector<double> pictures, sames;
    std::size_t bytes = 0;
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    if (mode == "still") call_frame(host, page, true);
    for (int i = 0; i < calls; ++i) {
        const Timed t = call_frame(host, page, mode == "forced");
        (t.same ? sames : pictures).push_back(t.ms);
        if (!t.same) bytes += t.base64_bytes;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_ms() - cpu_start;
    std::printf(
        "{\"mode\":\"%s\",\"calls\":%d,\"pictures\":%zu,\"same\":%zu,"
        "\"picture_median_ms\":%.3f,\"same_median_ms\":%.3f,\"pictures_per_second\":%.2f,"
        "\"base64_bytes_per_picture\":%zu,\"cpu_ms_per_picture\":%.3f}\n",
        mode.c_str(), calls, pictures.size(), sames.size(), median(pictures), median(sames),
        double(pictures.size()) / seconds, pictures.empty() ? 0 : bytes / pictures.size(),
        pictures.empty() ? 0 : cpu / double(pictures.size()));
    return 0;
}
