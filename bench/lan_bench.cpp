// The phone link's WebSocket layer under load, against a Node `ws` echo server in the same run,
// both driven by the same client (bench/lan_echo.js). The web app is stood for by an in-process
// responder that answers every "lan-frame" with lan_send through the command bridge, as the page
// would: the event is seen on the worker pool, the command runs on a UI thread of its own.
//
// usage: lan_bench [messages per round, default 20000] [rounds, default 5]
// Prints the client's JSON: messages per second (pipelined, 64 in flight) and round-trip
// percentiles one at a time, for both servers, and the ratios.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/host.h"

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

class BenchPage final : public bridge::Page {
public:
    const std::string& label() const override { return label_; }
    bool alive() const override { return true; }
    core::Result<void> send(std::uint32_t, json::value) override { return {}; }

private:
    std::string label_ = "main";
};

}  // namespace

int main(int argc, char** argv) {
    const std::string messages = argc > 1 ? argv[1] : "20000";
    const std::string rounds = argc > 2 ? argv[2] : "5";
    UiThread ui;
    core::set_ui_poster([&ui](core::UiTask task) { ui.post(std::move(task)); });
    app::Host host(app::Settings{.dirs = core::app_dirs_under("/nonexistent"),
                                 .lan = {.bind_address = "127.0.0.1"}});
    auto page = std::make_shared<BenchPage>();
    host.events().set_observer([&](const std::string& name, const json::value& payload) {
        if (name != "lan-frame") return;
        const auto& frame = payload.as_object();
        json::object args;
        args["sock"] = frame.at("sock");
        args["text"] = frame.at("text");
        host.dispatcher().dispatch(page, bridge::Invocation{"lan_send", std::move(args)},
                                   [](core::Result<bridge::Answer>) {});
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
    const std::string command = "node '" VT_LAN_ECHO "' " + port + " " + messages + " " + rounds;
    const int status = std::system(command.c_str());
    core::set_ui_poster(nullptr);
    return status == 0 ? 0 : 1;
}
