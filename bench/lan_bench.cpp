// The phone link's WebSocket layer under load, against a Node `ws` echo server (bench/lan_echo.js)
// in the same run, both driven by the same client (lan_client, a process of its own). The web app
// is stood for by an in-process responder that answers every "lan-frame" with lan_send from the
// command table. Two ways:
//   layer:  the responder runs lan_send's handler where the event is emitted (the connection's
//           worker thread), so what is measured is the listener, the connections and the queues;
//   bridge: through the dispatcher, whose UI commands run on a UI thread of their own, as a
//           page's calls do (two more thread hops per message).
//
// usage: lan_bench [messages per round, default 50000] [rounds, default 5] [layer|bridge]
// Each round runs, for each server in turn, a pipelined run (64 messages in flight) and a
// ping-pong run (one at a time, messages/10). Prints the medians over the rounds as JSON:
// messages per second, round-trip p50 and p99, and the host's throughput over the peer's.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <unistd.h>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host.h"
#include "bench_page.h"

using namespace vt;

namespace {

// Stands for the UI thread: runs posted tasks one at a time, in order.
class UiThread {
public:
    UiThread() : thread_([this] { run(); }) {}
    ~UiThread() {
        {
            std::lock_guard guard(lock_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void post(core::UiTask task) {
        {
            std::lock_guard guard(lock_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run() {
        for (;;) {
            core::UiTask task;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return quit_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex lock_;  // guards tasks_ and quit_
    std::condition_variable wake_;
    std::deque<core::UiTask> tasks_;
    bool quit_ = false;
    std::thread thread_;
};

// CPU time a process has used so far (user and system), in seconds, from /proc.
double cpu_seconds(int pid) {
    FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!stat) return 0;
    char text[1024] = {};
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    // Fields 14 and 15 (utime, stime) follow the command name, which ends at the last ')'.
    const char* rest = std::strrchr(text, ')');
    unsigned long utime = 0, stime = 0;
    if (got == 0 || !rest ||
        std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                    &stime) != 2)
        return 0;
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

using bench::BenchPage;

}  // namespace

int main(int argc, char** argv) {
    const std::string messages = argc > 1 ? argv[1] : "50000";
    const std::string rounds = argc > 2 ? argv[2] : "5";
    const bool through_bridge = argc > 3 && std::string(argv[3]) == "bridge";
    UiThread ui;
    core::set_ui_poster([&ui](core::UiTask task) { ui.post(std::move(task)); });
    app::Host host(app::Settings{
        .dirs = core::app_dirs_under("/nonexistent"),
        .lan = {.bind_address = "127.0.0.1"},
        // As many worker threads as the program runs (VT_WORKERS may
        // change it for comparison).
        .worker_threads =
            unsigned(std::getenv("VT_WORKERS") ? std::atoi(std::getenv("VT_WORKERS")) : 2)});
    auto page = std::make_shared<BenchPage>();
    const bridge::CommandTable::Entry* lan_send = host.table().find("lan_send");
    host.events().set_observer([&](const std::string& name, const json::value& payload) {
        if (name != "lan-frame") return;
        const auto& frame = payload.as_object();
        json::object args;
        args["sock"] = frame.at("sock");
        args["text"] = frame.at("text");
        if (through_bridge) {
            host.dispatcher().dispatch(page, bridge::Invocation{"lan_send", std::move(args)},
                                       [](core::Result<bridge::Answer>) {});
            return;
        }
        bridge::Call call{.signature = lan_send->signature,
                          .window = "main",
                          .page = page,
                          .args = bridge::Args(std::move(args), std::nullopt, page)};
        (void)lan_send->ui(call);
    });
    std::promise<std::string> started;
    host.dispatcher().dispatch(
        page, bridge::Invocation{"lan_start", json::object{{"id", "0a1b2c3d"}}},
        [&started](core::Result<bridge::Answer> answer) {
            started.set_value(answer ? json::serialize(std::get<json::value>(*answer))
                                     : std::string());
        });
    const std::string port = started.get_future().get();
    if (port.empty()) {
        std::fputs("lan_start failed\n", stderr);
        return 1;
    }
    // The peer, listening on a port of its own.
    FILE* peer = ::popen("exec node '" VT_LAN_ECHO "'", "r");
    char line[64] = {};
    int peer_port = 0, peer_pid = 0;
    if (!peer || !std::fgets(line, sizeof line, peer) ||
        std::sscanf(line, "%d %d", &peer_port, &peer_pid) != 2) {
        std::fputs("the ws peer did not start\n", stderr);
        return 1;
    }
    struct Seen {
        std::vector<double> rate, p50, p99, cpu;
    } seen[2];
    const std::string ports[2] = {port, std::to_string(peer_port)};
    const long count = std::stol(messages);
    bool ok = true;
    for (int round = -1; round < std::stoi(rounds) && ok; ++round) {  // round -1 warms up
        for (int target = 0; target < 2 && ok; ++target) {
            const auto run = [&](long n, int window) {
                const std::string command = "'" VT_LAN_CLIENT "' " + ports[target] + " " +
                                            std::to_string(n) + " " + std::to_string(window);
                json::value result;
                if (FILE* pipe = ::popen(command.c_str(), "r")) {
                    std::string out;
                    char buffer[256];
                    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
                        out.append(buffer, got);
                    if (::pclose(pipe) == 0) result = json::parse(out);
                }
                ok = ok && result.is_object();
                return result;
            };
            const int server_pid = target == 0 ? int(::getpid()) : peer_pid;
            const double cpu_before = cpu_seconds(server_pid);
            const json::value pipelined = run(round < 0 ? 2000 : count, 64);
            const double cpu_used = cpu_seconds(server_pid) - cpu_before;
            const json::value pingpong = run(round < 0 ? 200 : std::max(100L, count / 10), 1);
            if (!ok || round < 0) continue;
            seen[target].rate.push_back(pipelined.at("messagesPerSecond").to_number<double>());
            seen[target].cpu.push_back(1e6 * cpu_used / double(count));
            seen[target].p50.push_back(pingpong.at("p50us").to_number<double>());
            seen[target].p99.push_back(pingpong.at("p99us").to_number<double>());
        }
    }
    ::kill(peer_pid, SIGTERM);
    ::pclose(peer);
    if (!ok) {
        std::fputs("a client run failed\n", stderr);
        return 1;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    json::object out;
    const char* names[2] = {"host", "ws"};
    for (int t = 0; t < 2; ++t) {
        out[names[t]] =
            json::object{{"messagesPerSecond", std::int64_t(std::round(median(seen[t].rate)))},
                         {"p50us", std::int64_t(median(seen[t].p50))},
                         {"p99us", std::int64_t(median(seen[t].p99))},
                         {"cpuUsPerMessage", std::round(10 * median(seen[t].cpu)) / 10}};
    }
    // Hundredths, as a plain decimal.
    out["throughputRatioPercent"] =
        std::int64_t(std::round(100 * median(seen[0].rate) / median(seen[1].rate)));
    // The server's CPU time per message, the peer's over ours: what the throughput ratio comes to
    // when the machine is not shared.
    out["cpuRatioPercent"] =
        std::int64_t(std::round(100 * median(seen[1].cpu) / median(seen[0].cpu)));
    std::printf("%s\n", json::serialize(out).c_str());
    core::set_ui_poster(nullptr);
    return 0;
}
