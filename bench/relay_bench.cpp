// The model relay measured from inside the real page: the real shell starts in-process on a
// (virtual) screen, a loopback server on a model-server port streams a 200 MB text answer in
// blocks, and JavaScript in the console times
//
//   a. local_http: invoke until the command completes, the text arriving as chunk events on a
//      channel, and the time from invoke to the first chunk;
//   b. the same page's own fetch() of the same server, read as a stream and decoded as text,
//      and its time to the first block;
//
// alternating a and b so both see the same load. Verdicts: throughput a/b (goal at least 0.5)
// and the first chunk of a no more than 1 ms after b's. Everything is measured in main(), then
// each figure is replayed as one benchmark whose repetitions are its samples (manual time), so
// Google Benchmark reports medians.
//
// Own flags (before Google Benchmark's): --runs=N (transfers of each kind, default 5),
// --megabytes=N (answer size, default 200).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/json.h"
#include "local/local.h"
#include "platform/ui.h"
#include "platform/web_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vt;

// Size of the repeating block and of each HTTP chunk. The page script's SIZE rounding writes the
// same 65536 out by hand, so the two have to agree.
constexpr std::size_t kBlock = 64 * 1024;

// Filled by take_options; the sizes are decimal, so 200 MB is 200,000,000 bytes.
struct Options {
    int runs = 5;
    std::size_t bytes = 200'000'000;
};

// Takes its own copy to sort. An even count gives the mean of the two middle values, so 1, 3, 10,
// 20 gives 6.5; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A model server's streamed answer: chunked text in 64 KiB blocks (with a few characters of
// several bytes, so decoding has work to do), to any number of connections, each on a thread.
class StreamingServer {
public:
    // Tries the model-server ports in turn on the loopback address and keeps the first that binds
    // and listens. If none does, port_ stays 0, which main() tests, and no thread is started.
    explicit StreamingServer(std::size_t bytes) : bytes_(bytes) {
        for (std::uint16_t port : local::kModelServerPorts) {
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener_, 8) == 0) {
                port_ = port;
                break;
            }
            ::close(listener_);
            // Back to -1 so that, after the last port fails, neither the thread start nor the
            // destructor uses a closed descriptor.
            listener_ = -1;
        }
        block_.assign(kBlock, 'a');
        // Three letters give way to the three bytes of one "€", so the block keeps its 65536
        // bytes. The starts 0, 997, ... 64805 make 66 such characters, leaving 65404 characters
        // per block, and none is cut at the block's end.
        for (std::size_t i = 0; i + 3 < block_.size(); i += 997)
            block_.replace(i, 3, "\xE2\x82\xAC");
        // Started last: the connection threads read block_ without a lock, so it must be complete
        // and unchanged from here on.
        if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    // The order matters. The flag goes first so that serve() takes the failing accept as the end;
    // shutdown wakes a blocked accept; the descriptor is closed only after the joins, so its
    // number cannot be reused while serve() still holds it.
    ~StreamingServer() {
        stopping_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        // Needs no lock: only serve() adds to connections_, and its thread has been joined by now.
        // This waits until each answer has finished or its client has gone.
        for (auto& t : connections_) t.join();
        if (listener_ >= 0) ::close(listener_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept ends the loop only during shutdown; otherwise the server keeps
            // listening.
            if (client < 0) {
                if (stopping_) return;
                continue;
            }
            connections_.emplace_back([this, client] { answer(client); });
        }
    }
    // Reads up to the blank line that ends the request's headers, whatever the path or method,
    // then streams the answer. Several reads may be needed, as the headers can arrive in pieces.
    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, std::size_t(n));
        }
        // Chunked coding lets the answer go out without a Content-Length. The allow-origin header
        // is what lets the page's fetch() read an answer from another origin.
        const std::string head =
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Transfer-Encoding: chunked\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: close\r\n\r\n";
        bool ok = write_all(client, head);
        char size_line[32];
        // The chunk size is hexadecimal: 65536 bytes give the line "10000". All chunks are equal,
        // so it is formatted once.
        const int line = std::snprintf(size_line, sizeof size_line, "%zx\r\n", block_.size());
        // Sends whole blocks only, so the answer is rounded up: 200,000,000 bytes become 3052
        // blocks, or 200,015,872 bytes. A failed write ends the loop.
        for (std::size_t sent = 0; ok && sent < bytes_; sent += block_.size()) {
            ok = write_all(client, std::string_view(size_line, std::size_t(line))) &&
                 write_all(client, block_) && write_all(client, "\r\n");
        }
        // The zero-length chunk marks a complete answer, so it is left out after a failed write.
        if (ok) write_all(client, "0\r\n\r\n");
        ::close(client);
    }
    // send() may take only part of the data, so the rest is offered again until nothing is left.
    // MSG_NOSIGNAL turns a closed connection into a false return; without it SIGPIPE would end the
    // whole benchmark.
    static bool write_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(std::size_t(n));
        }
        return true;
    }

    std::size_t bytes_;
    std::string block_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;
};

// Runs a script body in the page and waits for its result as text. The callback is served by the
// UI loop, so this thread pumps that loop instead of blocking. A timeout and a script error both
// print a message and give nullopt.
std::optional<std::string> eval(platform::WebWindow* window, const std::string& body,
                                std::chrono::milliseconds timeout = 10s) {
    std::optional<core::Result<std::string>> result;
    window->run_javascript(body, [&](core::Result<std::string> r) { result = std::move(r); });
    if (!platform::ui_pump_until([&] { return result.has_value(); }, timeout)) {
        std::fprintf(stderr, "relay_bench: the page did not answer in time\n");
        return std::nullopt;
    }
    if (!*result) {
        std::fprintf(stderr, "relay_bench: script failed: %s\n", result->error().text.c_str());
        return std::nullopt;
    }
    return **result;
}

// Polls until the document is loaded and the page's API object exists, for about 30 seconds.
bool wait_for_console(platform::WebWindow* window) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        // An eval that failed gives nullopt, which never equals "true", so it counts as one more
        // unsuccessful try.
        if (eval(window, "return document.readyState === 'complete' && !!window.__VELLUMTIDE__",
                 2s) == "true")
            return true;
        // The condition is never true, so this is a 100 ms pause during which UI events are still
        // handled; a plain sleep would hold up the page being waited for.
        platform::ui_pump_until([] { return false; }, 100ms);
    }
    return false;
}

// All in milliseconds. Index i in each list belongs to the same round, which the paired comparison
// in main() relies on.
struct Figures {
    std::vector<double> relay_ms, fetch_ms, relay_first_ms, fetch_first_ms;
};

// Runs every transfer inside one script and reads the timings back as JSON. The numbers from
// Options and the port are put in front as constants, so the script itself needs no formatting.
bool measure(platform::WebWindow* window, const Options& o, int port, Figures& f) {
    char prologue[160];
    std::snprintf(prologue, sizeof prologue, "const RUNS = %d, SIZE = %zu, PORT = %d;\n", o.runs,
                  o.bytes, port);
    // One untimed transfer of each kind comes first, then even rounds start with the relay and odd
    // ones with fetch. Each timed run must deliver as many characters as the first, or the script
    // throws and measure() fails. The decoder's stream option matters because a read can end in
    // the middle of a "€"; the last decode() flushes what is left.
    const std::string body = std::string(prologue) + R"JS(
        const api = window.__VELLUMTIDE__;
        const url = 'http://127.0.0.1:' + PORT + '/v1/stream';
        const expected = Math.ceil(SIZE / 65536) * 65536;
        // Characters of the answer: three bytes of each "€" make one.
        const viaRelay = () => new Promise((resolve, reject) => {
            const t = performance.now();
            let first = -1, bytes = 0;
            const onEvent = new api.Channel((event) => {
                if (event.type !== 'chunk') return;
                if (first < 0) first = performance.now() - t;
                bytes += event.text.length;
            });
            api.invoke('local_http', { request: { id: 1, url, method: 'GET' }, onEvent })
                .then(() => resolve([performance.now() - t, first, bytes]), reject);
        });
        const viaFetch = async () => {
            const t = performance.now();
            const response = await fetch(url, { cache: 'no-store' });
            const reader = response.body.getReader();
            const decoder = new TextDecoder();
            let first = -1, bytes = 0;
            for (;;) {
                const { value, done } = await reader.read();
                if (done) break;
                if (first < 0) first = performance.now() - t;
                bytes += decoder.decode(value, { stream: true }).length;
            }
            bytes += decoder.decode().length;
            return [performance.now() - t, first, bytes];
        };
        const out = { relay: [], relayFirst: [], fetch: [], fetchFirst: [] };
        await viaRelay();
        await viaFetch();
        for (let r = 0; r < RUNS; r++) {
            const order = r % 2 ? [viaFetch, viaRelay] : [viaRelay, viaFetch];
            for (const run of order) {
                const [ms, first, chars] = await run();
                const key = run === viaRelay ? 'relay' : 'fetch';
                out[key].push(ms);
                out[key + 'First'].push(first);
                out.chars = out.chars ?? chars;
                if (chars !== out.chars) throw key + ' delivered ' + chars + ' characters, not ' + out.chars;
            }
        }
        return out;)JS";
    // The limit covers all transfers together: 12 with the default five runs, two of them untimed.
    auto text = eval(window, body, 900s);
    if (!text) return false;
    const json::value v = json::parse(*text);
    const auto numbers = [&](const char* key) {
        std::vector<double> out;
        for (const auto& x : v.at(key).as_array()) out.push_back(x.to_number<double>());
        return out;
    };
    f.relay_ms = numbers("relay");
    f.fetch_ms = numbers("fetch");
    f.relay_first_ms = numbers("relayFirst");
    f.fetch_first_ms = numbers("fetchFirst");
    return !f.relay_ms.empty();
}

// Registers one benchmark that hands out the stored samples, one per repetition. The samples are
// captured by value because the benchmark runs long after this call has returned.
void replay(const std::string& name, std::vector<double> samples, double to_seconds,
            benchmark::TimeUnit unit) {
    if (samples.empty()) return;
    // The position is shared and lives on the heap, so it carries on from one repetition to the
    // next even if the callable is copied. The modulo below wraps it instead of running past the
    // end.
    auto next = std::make_shared<std::size_t>(0);
    benchmark::RegisterBenchmark(
        name.c_str(),
        [samples, to_seconds, next](benchmark::State& state) {
            const std::size_t i = (*next)++ % samples.size();
            // SetIterationTime wants seconds, so 12.5 ms with a factor of 1e-3 is reported as
            // 0.0125. The script leaves a first-chunk time at -1 if no chunk came; such a value is
            // raised to 0.
            for (auto _ : state) state.SetIterationTime(std::max(0.0, samples[i]) * to_seconds);
        })
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(int(samples.size()))
        ->ReportAggregatesOnly(true)
        ->Unit(unit);
}

// Takes out the benchmark's own flags and moves the others down in place: with --runs=3 and
// --benchmark_filter=x, argc goes from 3 to 2. The offsets 7 and 12 are the lengths of the flag
// prefixes. atoi gives 0 for text that is no number, which is raised to 1.
Options take_options(int* argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--runs="))
            o.runs = std::max(1, std::atoi(argv[i] + 7));
        else if (arg.starts_with("--megabytes="))
            o.bytes = std::size_t(std::max(1, std::atoi(argv[i] + 12))) * 1'000'000;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    // kept is at most the old argc, so this slot exists, and the list still ends in a null pointer
    // as argv must.
    argv[kept] = nullptr;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before Initialize and the check after it, which would reject --runs and
    // --megabytes as unknown.
    const Options options = take_options(&argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The process id keeps simultaneous runs apart. The variables are set before the UI starts and
    // before the server's thread exists, as setenv must not race with getenv in another thread.
    // The proxy exceptions keep loopback requests direct; both spellings are set because programs
    // differ in which they read.
    const fs::path scratch =
        fs::temp_directory_path() / ("vt-relay-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch / "runtime");
    ::setenv("XDG_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // Declared before the server and the app, so it is destroyed after them, on early returns too.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{scratch};

    if (!platform::ui_init(&argc, &argv)) {
        std::fprintf(stderr, "relay_bench: no display (run it under tests/e2e/with-display.sh)\n");
        return 1;
    }
    StreamingServer server(options.bytes);
    if (server.port() == 0) {
        std::fprintf(stderr, "relay_bench: every model-server port is taken\n");
        return 1;
    }

    Figures f;
    {
        // The inner block ends the app's life before the server's, whose destructor waits for open
        // connections.
        auto app = std::make_unique<app::Program>(std::vector<std::string>{"--background"},
                                                  app::Program::Options{});
        if (!app->start()) {
            std::fprintf(stderr, "relay_bench: another instance holds the profile\n");
            return 1;
        }
        app->windows().reveal_main();
        platform::WebWindow* window = app->main_window();
        if (!wait_for_console(window) || !measure(window, options, server.port(), f)) {
            std::fprintf(stderr, "relay_bench: a measurement failed\n");
            return 1;
        }
        app.reset();
    }

    // The samples are already in milliseconds; 1e-3 turns them into the seconds that manual time
    // expects.
    replay("relay/local_http_stream", f.relay_ms, 1e-3, benchmark::kMillisecond);
    replay("peer/page_fetch_stream", f.fetch_ms, 1e-3, benchmark::kMillisecond);
    replay("relay/local_http_first_chunk", f.relay_first_ms, 1e-3, benchmark::kMillisecond);
    replay("peer/page_fetch_first_block", f.fetch_first_ms, 1e-3, benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::vector<double> ratios, later;
    // Compares the two transfers of the same round, which ran one after the other, and takes
    // medians of these pairs later. Throughput is the inverse of time, so a/b is fetch time over
    // relay time: 100 ms against 160 ms gives 0.63.
    for (std::size_t i = 0; i < f.relay_ms.size() && i < f.fetch_ms.size(); ++i) {
        ratios.push_back(f.fetch_ms[i] / f.relay_ms[i]);
        later.push_back(f.relay_first_ms[i] - f.fetch_first_ms[i]);
    }
    // The requested size, not the rounded one that is sent; they differ by less than one block.
    const double mb = double(options.bytes) / 1e6;
    std::printf("\n== relay_bench summary: medians of %zu runs of %.0f MB ==\n", f.relay_ms.size(),
                mb);
    std::printf("a. local_http     : %8.1f ms = %6.0f MB/s, first chunk after %.2f ms\n",
                median(f.relay_ms), mb / (median(f.relay_ms) / 1e3), median(f.relay_first_ms));
    std::printf("b. page's fetch() : %8.1f ms = %6.0f MB/s, first block after %.2f ms\n",
                median(f.fetch_ms), mb / (median(f.fetch_ms) / 1e3), median(f.fetch_first_ms));
    std::printf(
        "   throughput a/b : %.2f (goal >= 0.5: %s); first chunk later by %.2f ms "
        "(goal <= 1 ms: %s)\n",
        median(ratios), median(ratios) >= 0.5 ? "met" : "MISSED", median(later),
        median(later) <= 1.0 ? "met" : "MISSED");
    // A missed goal is only printed; the exit code stays 0.
    return 0;
}
