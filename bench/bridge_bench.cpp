// The command bridge measured from inside the real page: the real shell starts in-process on
// a (virtual) screen, and JavaScript in the console times its own calls with performance.now().
//
//   a. a tiny synchronous command, invoke('desktop_info'), JavaScript -> host -> JavaScript;
//   b. the web view's own bare message channel (an echo handler) in the same page and run,
//      interleaved with (a) so both see the same machine load; the verdict is the ratio a/b;
//   c. a 25,000,000-byte raw answer delivered to JavaScript as a Uint8Array, in MB/s, with
//      its two phases (the answer message, then the bytes); its peer in the same run is one
//      copy of 25 MB in the web process (src.slice(): a new buffer and one memcpy, the least
//      a copying delivery does there); beside it, for reference, a copy into a buffer already
//      in use (set()), new Uint8Array(src), a first read of every page of the answer, and a
//      plain fetch() of the same 25 MB from a loopback HTTP server in this process.
//
// Everything is measured once, in main(), before Google Benchmark runs: each figure is then
// registered as one benchmark whose repetitions replay its samples (manual time), so the
// report shows the median of every figure, with ratios and MB/s as counters. A plain summary
// with the goals follows. Machines are shared and noisy: read medians and ratios.
//
// Own flags (before Google Benchmark's): --round-trips=N (per repetition and kind, default
// 2000), --repetitions=N (default 9), --transfers=N (25 MB answers, default 10).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/json.h"
#include "platform/ui.h"
#include "platform/web_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vt;

constexpr std::size_t kAnswerBytes = 25'000'000;
constexpr double kRatioGoal = 1.05;
constexpr double kThroughputGoal = 2000.0;  // MB/s, MB = 10^6 bytes
constexpr double kCopyRatioGoal = 3.0;      // raw answer / one copy in the web process
constexpr int kCopiesPerSample = 4;  // copies timed together: performance.now() has 1 ms steps

struct Options {
    int round_trips = 2000;
    int repetitions = 9;
    int transfers = 10;
    int warm_up = 200;
};

struct Figures {
    std::vector<double> bridge_us;  // per repetition: mean microseconds per round trip
    std::vector<double> echo_us;
    std::vector<double> ratio;            // per repetition: bridge / echo
    std::vector<double> answer_ms;        // per transfer: invoke until the Uint8Array is in hand
    std::vector<double> message_ms;       // per transfer: invoke until the answer message arrived
    std::vector<double> bytes_ms;         // per transfer: answer message until the Uint8Array
    std::vector<double> http_ms;          // per transfer: plain fetch() of 25 MB over loopback HTTP
    std::vector<double> copy_ms;          // per transfer: src.slice() of 25 MB in the page
    std::vector<double> set_ms;           // per transfer: dst.set(src) of 25 MB, dst already in use
    std::vector<double> touch_answer_ms;  // per transfer: first read of every page, the answer
    std::vector<double> construct_ms;     // per transfer: new Uint8Array(src) of 25 MB
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mb_per_s(double ms) {
    return ms > 0 ? (double(kAnswerBytes) / 1e6) / (ms / 1e3) : 0;
}

// The raw answer a real read would produce: a fresh buffer per call, copied from one prepared
// once, so the measure is the delivery and not the filling.
const bridge::Bytes& prepared_answer() {
    static const bridge::Bytes bytes = [] {
        bridge::Bytes b(kAnswerBytes);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i * 7);
        return b;
    }();
    return bytes;
}

void customise(bridge::CommandTable& table) {
    // folder_read_bytes belongs to a module that is not in this build: bound here only.
    table.on_ui("folder_read_bytes", [](bridge::Call&) -> core::Result<bridge::Answer> {
        return bridge::Bytes(prepared_answer());
    });
}

// The peer for (c): a minimal HTTP server on 127.0.0.1 answering every request with a fresh
// copy of the same 25 MB, one connection at a time, on a thread of its own.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stopping_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, std::size_t(n));
            }
            const std::vector<std::uint8_t> body(prepared_answer().begin(),
                                                 prepared_answer().end());
            const std::string head =
                "HTTP/1.1 200 OK\r\n"
                "Content-Type: application/octet-stream\r\n"
                "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Access-Control-Allow-Origin: *\r\n"
                "Cache-Control: no-store\r\n"
                "Connection: close\r\n\r\n";
            if (write_all(client, head.data(), head.size()))
                write_all(client, body.data(), body.size());
            ::close(client);
        }
    }
    static bool write_all(int fd, const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::optional<std::string> eval(platform::WebWindow* window, const std::string& body,
                                std::chrono::milliseconds timeout = 10s) {
    // Shared with the callback, which may still come after a timeout.
    auto result = std::make_shared<std::optional<core::Result<std::string>>>();
    window->run_javascript(body, [result](core::Result<std::string> r) { *result = std::move(r); });
    if (!platform::ui_pump_until([&] { return result->has_value(); }, timeout)) {
        std::fprintf(stderr, "bridge_bench: the page did not answer in time\n");
        return std::nullopt;
    }
    if (!**result) {
        std::fprintf(stderr, "bridge_bench: script failed: %s\n", (*result)->error().text.c_str());
        return std::nullopt;
    }
    return ***result;
}

// Waits until the page that answers `ready` is loaded and has the bridge.
bool wait_for(platform::WebWindow* window, const std::string& ready) {
    const std::string body =
        "return document.readyState === 'complete' && "
        "!!window.__VELLUMTIDE__ && (" +
        ready + ")";
    for (int i = 0; i < 150; ++i) {
        if (eval(window, body, 2s) == "true") return true;
        platform::ui_pump_until([] { return false; }, 100ms);
    }
    return false;
}

std::vector<double> numbers(const json::value& v) {
    std::vector<double> out;
    for (const auto& x : v.as_array()) out.push_back(x.to_number<double>());
    return out;
}

// (a) and (b). Each repetition runs N round trips of each kind as ten alternating slices
// (ABBAABBA...), so drift and order effects fall on both kinds alike; its ratio compares
// measurements taken in the same fraction of a second.
bool measure_round_trips(platform::WebWindow* window, const Options& o, Figures& f) {
    char prologue[256];
    std::snprintf(prologue, sizeof prologue, "const N = %d, REPS = %d, WARM = %d;\n", o.round_trips,
                  o.repetitions, o.warm_up);
    const std::string body = std::string(prologue) + R"JS(
        const api = window.__VELLUMTIDE__;
        const echo = window.webkit.messageHandlers.echo;
        const info = await api.invoke('desktop_info');
        if (!info || info.os !== 'linux') throw 'desktop_info answered ' + JSON.stringify(info);
        if ((await echo.postMessage('x')) !== 'x') throw 'the echo channel did not echo';
        for (let i = 0; i < WARM; i++) {
            await api.invoke('desktop_info');
            await echo.postMessage('x');
        }
        const viaBridge = async (n) => {
            const t = performance.now();
            for (let i = 0; i < n; i++) await api.invoke('desktop_info');
            return performance.now() - t;
        };
        const viaEcho = async (n) => {
            const t = performance.now();
            for (let i = 0; i < n; i++) await echo.postMessage('x');
            return performance.now() - t;
        };
        const SLICES = 10;
        const out = { bridge: [], echo: [] };
        for (let r = 0; r < REPS; r++) {
            let bridgeMs = 0, echoMs = 0, done = 0;
            for (let s = 0; s < SLICES; s++) {
                const n = Math.round(N * (s + 1) / SLICES) - done;
                done += n;
                if ((s + (s >> 1)) % 2 === 0) {
                    bridgeMs += await viaBridge(n);
                    echoMs += await viaEcho(n);
                } else {
                    echoMs += await viaEcho(n);
                    bridgeMs += await viaBridge(n);
                }
            }
            out.bridge.push(bridgeMs * 1000 / N);
            out.echo.push(echoMs * 1000 / N);
        }
        return out;)JS";
    auto text = eval(window, body, 300s);
    if (!text) return false;
    const json::value v = json::parse(*text);
    f.bridge_us = numbers(v.at("bridge"));
    f.echo_us = numbers(v.at("echo"));
    for (std::size_t i = 0; i < f.bridge_us.size() && i < f.echo_us.size(); ++i)
        f.ratio.push_back(f.echo_us[i] > 0 ? f.bridge_us[i] / f.echo_us[i] : 0);
    return !f.ratio.empty();
}

// (c), each call timed from invoke until the Uint8Array is in hand, and split where the
// answer message reaches the page (the bridge's answer event, seen by a listener of our own);
// then the loopback peer, alternating with the bridge call so both see the same load.
bool measure_raw_answer(platform::WebWindow* window, const Options& o, int http_port, Figures& f) {
    char prologue[256];
    std::snprintf(prologue, sizeof prologue,
                  "const RUNS = %d, SIZE = %zu, PORT = %d, COPIES = %d;\n", o.transfers,
                  kAnswerBytes, http_port, kCopiesPerSample);
    const std::string body = std::string(prologue) + R"JS(
        const api = window.__VELLUMTIDE__;
        const check = (bytes) => {
            if (!(bytes instanceof Uint8Array) || bytes.length !== SIZE)
                throw 'the answer was not ' + SIZE + ' bytes';
            for (const i of [0, 1, 255, 256, SIZE - 1])
                if (bytes[i] !== ((i * 7) & 255)) throw 'wrong byte at ' + i;
        };
        let answeredAt = 0;
        const onAnswer = () => { answeredAt = performance.now(); };
        document.addEventListener('__vellumtide:answer', onAnswer, true);
        const viaBridge = async () => {
            answeredAt = 0;
            const t = performance.now();
            const bytes = await api.invoke('folder_read_bytes', { path: 'x' });
            const end = performance.now();
            check(bytes);
            return [end - t, answeredAt ? answeredAt - t : -1, answeredAt ? end - answeredAt : -1,
                    bytes];
        };
        // The peer: one copy of 25 MB in the web process as a copying delivery makes it, into a
        // new buffer (slice(): a new buffer, then one memcpy), timed COPIES at a time and
        // divided. Beside it, new Uint8Array(src), which the engine fills element by element.
        const source = new Uint8Array(SIZE);
        for (let i = 0; i < SIZE; i++) source[i] = (i * 7) & 255;
        const reused = new Uint8Array(SIZE);
        reused.set(source);
        const viaCopy = (make) => {
            const copies = [];
            const t = performance.now();
            for (let k = 0; k < COPIES; k++) copies.push(make());
            const end = performance.now();
            for (const c of copies) check(c);
            return (end - t) / COPIES;
        };
        const viaSet = () => {
            const t = performance.now();
            for (let k = 0; k < COPIES; k++) reused.set(source);
            return (performance.now() - t) / COPIES;
        };
        // One byte of every page read for the first time: what a delivery that leaves the bytes
        // where they are leaves for the page to pay on first use.
        const touch = (bytes) => {
            const t = performance.now();
            let sum = 0;
            for (let i = 0; i < bytes.length; i += 4096) sum += bytes[i];
            const end = performance.now();
            if (sum < 0) throw 'unreachable';
            return end - t;
        };
        const viaHttp = async () => {
            const t = performance.now();
            const response = await fetch('http://127.0.0.1:' + PORT + '/bytes', { cache: 'no-store' });
            const bytes = new Uint8Array(await response.arrayBuffer());
            const end = performance.now();
            check(bytes);
            return end - t;
        };
        const out = { total: [], message: [], bytes: [], http: [], copy: [], set: [],
                      construct: [], touchAnswer: [] };
        for (let i = 0; i < 2; i++) await viaBridge();
        for (let i = 0; i < 2; i++) { viaCopy(() => source.slice()); viaSet(); }
        let httpOk = PORT > 0;
        if (httpOk) {
            try { for (let i = 0; i < 2; i++) await viaHttp(); }
            catch (e) { httpOk = false; out.httpError = String(e); }
        }
        for (let r = 0; r < RUNS; r++) {
            const [total, message, bytes, answer] = await viaBridge();
            out.total.push(total);
            if (message >= 0) { out.message.push(message); out.bytes.push(bytes); }
            out.touchAnswer.push(touch(answer));
            out.copy.push(viaCopy(() => source.slice()));
            out.set.push(viaSet());
            out.construct.push(viaCopy(() => new Uint8Array(source)));
            if (httpOk) out.http.push(await viaHttp());
        }
        document.removeEventListener('__vellumtide:answer', onAnswer, true);
        return out;)JS";
    auto text = eval(window, body, 300s);
    if (!text) return false;
    const json::value v = json::parse(*text);
    f.answer_ms = numbers(v.at("total"));
    f.message_ms = numbers(v.at("message"));
    f.bytes_ms = numbers(v.at("bytes"));
    f.http_ms = numbers(v.at("http"));
    f.copy_ms = numbers(v.at("copy"));
    f.set_ms = numbers(v.at("set"));
    f.touch_answer_ms = numbers(v.at("touchAnswer"));
    f.construct_ms = numbers(v.at("construct"));
    if (const auto* e = v.as_object().if_contains("httpError"))
        std::fprintf(stderr, "bridge_bench: the loopback peer is left out: %s\n",
                     json::serialize(*e).c_str());
    return !f.answer_ms.empty();
}

// One benchmark per figure: repetition i reports sample i as its time (manual timing) and as
// counters; Google Benchmark's aggregates then give the median.
void replay(const std::string& name, std::vector<double> samples, double to_seconds,
            benchmark::TimeUnit unit,
            std::function<void(benchmark::State&, std::size_t)> counters) {
    if (samples.empty()) return;
    auto next = std::make_shared<std::size_t>(0);
    benchmark::RegisterBenchmark(
        name.c_str(),
        [samples, to_seconds, next, counters](benchmark::State& state) {
            const std::size_t i = (*next)++ % samples.size();
            for (auto _ : state) state.SetIterationTime(std::max(0.0, samples[i]) * to_seconds);
            if (counters) counters(state, i);
        })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(int(samples.size()))
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics(
            "min",
            [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max",
            [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
        ->Unit(unit);
}

void register_figures(const Figures& f) {
    replay("bridge/invoke_desktop_info_round_trip", f.bridge_us, 1e-6, benchmark::kMicrosecond,
           [f](benchmark::State& s, std::size_t i) { s.counters["us"] = f.bridge_us[i]; });
    replay("bridge/bare_echo_round_trip", f.echo_us, 1e-6, benchmark::kMicrosecond,
           [f](benchmark::State& s, std::size_t i) { s.counters["us"] = f.echo_us[i]; });
    // Time: what the bridge adds to the bare round trip; counter: the ratio, the verdict.
    std::vector<double> added;
    for (std::size_t i = 0; i < f.ratio.size(); ++i) added.push_back(f.bridge_us[i] - f.echo_us[i]);
    replay("bridge/invoke_over_echo", added, 1e-6, benchmark::kMicrosecond,
           [f](benchmark::State& s, std::size_t i) { s.counters["ratio"] = f.ratio[i]; });
    replay("bridge/raw_answer_25MB", f.answer_ms, 1e-3, benchmark::kMillisecond,
           [f](benchmark::State& s, std::size_t i) {
               s.counters["MB_per_s"] = mb_per_s(f.answer_ms[i]);
           });
    replay("bridge/raw_answer_25MB_phase_message", f.message_ms, 1e-3, benchmark::kMillisecond,
           nullptr);
    replay("bridge/raw_answer_25MB_phase_bytes", f.bytes_ms, 1e-3, benchmark::kMillisecond,
           [f](benchmark::State& s, std::size_t i) {
               s.counters["MB_per_s"] = mb_per_s(f.bytes_ms[i]);
           });
    if (f.copy_ms.size() == f.answer_ms.size()) {
        replay("peer/web_process_copy_25MB", f.copy_ms, 1e-3, benchmark::kMillisecond,
               [f](benchmark::State& s, std::size_t i) {
                   s.counters["MB_per_s"] = mb_per_s(f.copy_ms[i]);
                   s.counters["answer_over_copy"] =
                       f.copy_ms[i] > 0 ? f.answer_ms[i] / f.copy_ms[i] : 0;
               });
    }
    replay("peer/web_process_set_25MB", f.set_ms, 1e-3, benchmark::kMillisecond,
           [f](benchmark::State& s, std::size_t i) {
               s.counters["MB_per_s"] = mb_per_s(f.set_ms[i]);
           });
    replay("bridge/raw_answer_25MB_first_read_of_every_page", f.touch_answer_ms, 1e-3,
           benchmark::kMillisecond, nullptr);
    replay("peer/web_process_new_Uint8Array_25MB", f.construct_ms, 1e-3, benchmark::kMillisecond,
           nullptr);
    if (f.http_ms.size() == f.answer_ms.size()) {
        replay("peer/loopback_http_fetch_25MB", f.http_ms, 1e-3, benchmark::kMillisecond,
               [f](benchmark::State& s, std::size_t i) {
                   s.counters["MB_per_s"] = mb_per_s(f.http_ms[i]);
                   s.counters["bridge_over_http"] =
                       f.http_ms[i] > 0 ? f.answer_ms[i] / f.http_ms[i] : 0;
               });
    }
}

void print_summary(const Figures& f, const Options& o) {
    const double bridge = median(f.bridge_us), echo = median(f.echo_us);
    const double ratio = median(f.ratio);
    const double ms = median(f.answer_ms), rate = mb_per_s(ms);
    std::printf(
        "\n== bridge_bench summary: medians of %d repetitions x %d round trips each,"
        " %zu x 25 MB ==\n",
        o.repetitions, o.round_trips, f.answer_ms.size());
    std::printf("a. invoke('desktop_info') round trip : %8.1f us\n", bridge);
    std::printf("b. bare echo round trip              : %8.1f us\n", echo);
    std::printf(
        "   ratio a/b                         : %8.2f x   (median of per-repetition"
        " ratios; ratio of medians %.2f x)  goal <= %.2f x: %s\n",
        ratio, echo > 0 ? bridge / echo : 0.0, kRatioGoal, ratio <= kRatioGoal ? "met" : "MISSED");
    std::vector<double> over_copy;
    for (std::size_t i = 0; i < f.copy_ms.size() && i < f.answer_ms.size(); ++i)
        if (f.copy_ms[i] > 0) over_copy.push_back(f.answer_ms[i] / f.copy_ms[i]);
    const double copy_ratio = median(over_copy);
    std::printf(
        "c. 25 MB raw answer to a Uint8Array  : %8.1f ms = %.0f MB/s  goal >= %.0f MB/s:"
        " %s\n",
        ms, rate, kThroughputGoal, rate >= kThroughputGoal ? "met" : "MISSED");
    std::printf(
        "   peer: one copy in the web process : %8.1f ms = %.0f MB/s (src.slice());"
        " answer/copy %.2f x  goal <= %.0f x: %s\n",
        median(f.copy_ms), mb_per_s(median(f.copy_ms)), copy_ratio, kCopyRatioGoal,
        !over_copy.empty() && copy_ratio <= kCopyRatioGoal ? "met" : "MISSED");
    std::printf(
        "   beside it: set() into a used array: %8.1f ms = %.0f MB/s;"
        " new Uint8Array(src) %.1f ms\n"
        "   first read of every page, answer  : %8.1f ms\n",
        median(f.set_ms), mb_per_s(median(f.set_ms)), median(f.construct_ms),
        median(f.touch_answer_ms));
    if (!f.message_ms.empty())
        std::printf(
            "   of which the answer message       : %8.1f ms\n"
            "   of which the bytes fetch          : %8.1f ms = %.0f MB/s\n",
            median(f.message_ms), median(f.bytes_ms), mb_per_s(median(f.bytes_ms)));
    if (f.http_ms.size() == f.answer_ms.size()) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < f.http_ms.size(); ++i)
            if (f.http_ms[i] > 0) ratios.push_back(f.answer_ms[i] / f.http_ms[i]);
        std::printf(
            "   peer: fetch() over loopback HTTP  : %8.1f ms = %.0f MB/s; bridge/peer"
            " %.2f x\n",
            median(f.http_ms), mb_per_s(median(f.http_ms)), median(ratios));
    }
    std::fflush(stdout);
}

// Takes our own flags out of argv, leaving the rest for Google Benchmark and the toolkit.
Options take_options(int* argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view flag) -> std::optional<int> {
            if (!arg.starts_with(flag)) return std::nullopt;
            return std::max(1, std::atoi(argv[i] + flag.size()));
        };
        if (auto v = value("--round-trips="))
            o.round_trips = *v;
        else if (auto v = value("--repetitions="))
            o.repetitions = *v;
        else if (auto v = value("--transfers="))
            o.transfers = *v;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = take_options(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // A profile of our own, gone afterwards; loopback never through a proxy.
    const fs::path scratch = fs::temp_directory_path() / ("vt-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            // WebKit's network process may still be writing the profile's storage as we go.
            for (int i = 0; i < 10; ++i) {
                std::error_code ec;
                fs::remove_all(path, ec);
                if (!fs::exists(path, ec)) return;
                std::this_thread::sleep_for(50ms);
            }
        }
    } cleanup{scratch};

    if (!platform::ui_init(&argc, &argv)) {
        std::fprintf(stderr, "bridge_bench: no display (run it under tests/e2e/with-display.sh)\n");
        return 1;
    }
    prepared_answer();
    LoopbackServer peer;

    Figures figures;
    {
        auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"},
                                                  app::Program::Options{customise});
        if (!app->start()) {
            std::fprintf(stderr, "bridge_bench: another instance holds the profile\n");
            return 1;
        }
        // Shown like the console a user works in, not a hidden page.
        app->windows().reveal_main();
        platform::WebWindow* window = app->main_window();
        if (!wait_for(window, "true")) {
            std::fprintf(stderr, "bridge_bench: the console never loaded\n");
            return 1;
        }
        // The echo handler appears in pages loaded after it is installed: reload, and tell the
        // new page from the old one by a mark only the old one carries.
        window->install_echo_channel();
        eval(window, "window.__vt_bench_old_page = true; return true;");
        window->load(std::string(shell::kMainUrl));
        if (!wait_for(window,
                      "!window.__vt_bench_old_page && !!(window.webkit && "
                      "window.webkit.messageHandlers && "
                      "window.webkit.messageHandlers.echo)")) {
            std::fprintf(stderr, "bridge_bench: the reloaded console has no echo channel\n");
            return 1;
        }
        if (!measure_round_trips(window, options, figures) ||
            !measure_raw_answer(window, options, peer.port(), figures)) {
            std::fprintf(stderr, "bridge_bench: a measurement failed\n");
            return 1;
        }
        app.reset();
    }

    register_figures(figures);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary(figures, options);
    return 0;
}
