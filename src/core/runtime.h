#pragma once
// The worker pool and the one way back to the UI thread.
//
// Asynchronous commands and long-lived tasks run on `worker()`, an Asio io_context served by a
// few threads; blocking work (file reads, process waits, encoders) goes to `blocking()` so it
// never stalls the event-driven tasks. Anything that must touch windows or web views goes back
// through post_to_ui(), whose carrier is installed once at start-up (the GLib main loop in the
// program, a plain queue thread in the headless harness).

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vt::core {

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 2, unsigned blocking_threads = 4);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& worker() { return io_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

    // Lets running tasks finish their current handler, then joins every thread.
    void stop();

private:
    boost::asio::io_context io_;
    std::unique_ptr<void, void (*)(void*)> guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> threads_;
    bool stopped_ = false;
};

using UiTask = std::function<void()>;
using UiPoster = std::function<void(UiTask)>;

// Installed once, before any task can run. Tasks posted from one thread run in posting order.
void set_ui_poster(UiPoster poster);
void post_to_ui(UiTask task);

}  // namespace vt::core
