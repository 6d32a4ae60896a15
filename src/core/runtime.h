#pragma once
// The worker pool, the blocking pool, long-lived tasks and the one way back to the UI thread.
//
// Asynchronous commands run on `worker()`, an Asio io_context served by a few threads; short
// blocking work (a file write, a process wait) goes to `blocking()` so it never stalls the
// event-driven tasks. Connections that pass many small messages run on `serial()`, served by
// one thread: each message is a few short handlers, and handing them between threads would
// cost more in wake-ups than the handlers themselves. A task that may block for minutes or hours (a
// download, an engine installation, the wait for a starting engine server) gets a thread of its own
// through spawn_long(): a small pool would make the next such task wait silently behind it.
// Anything that must touch windows or web views goes back through post_to_ui(), whose carrier is
// installed once at start-up (the GLib main loop in the program, a plain queue thread in the
// headless harness).
//
// Stopping is bounded: stop() gives running work a deadline and abandons what is still running
// after it, so quitting never waits for a download of several gigabytes.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace vt::core {

// How long stop() waits for running work at exit by default.
inline constexpr std::chrono::milliseconds kStopLimit{1000};

enum class Stopped {
    Clean,     // every thread ended and was joined
    Abandoned  // some work was still running at the deadline and was left behind
};

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 2, unsigned blocking_threads = 4);
    // Calls stop() with the default limit.
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& worker();
    boost::asio::io_context& blocking();
    // One thread; its handlers must never block. Stopped as the worker pool is.
    boost::asio::io_context& serial();

    // Grows the blocking pool to at least `threads` threads, for work that shares itself among
    // as many as it can use (a screen picture's strips): made on that work's first call, so
    // that a program that never asks for it never pays for the threads. Any thread; nothing
    // once stop() has begun.
    void widen_blocking(unsigned threads);

    // Runs `task` at once on a thread of its own: a new one, or one whose long task has ended
    // lately and that waits, parked, for another (never one still running a task). Answers
    // false, without running it, once stop() has begun. Any thread.
    bool spawn_long(std::move_only_function<void()> task);

    // Ends the runtime within `limit`, in this order: the worker pool and the serial context
    // stop after the handlers they are running; the blocking pool runs what is already queued (a
    // small file write queued before Quit is finished) and then ends; long tasks are waited for.
    // Whatever is still running at the deadline is abandoned: its threads are detached and the
    // pools are told to stop after their current handler.
    //
    // After Stopped::Abandoned the abandoned tasks still reference the program's state, so the
    // caller must end the process without running destructors (std::_Exit after flushing what
    // it writes). Callers fire their tasks' cancel signals first (engine::cancel_all_downloads)
    // so that normally nothing is left to abandon. Call from one thread; later calls answer the
    // first one's result.
    Stopped stop(std::chrono::milliseconds limit = kStopLimit);

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

using UiTask = std::function<void()>;
using UiPoster = std::function<void(UiTask)>;

// Installed once, before any task can run. Tasks posted from one thread run in posting order.
void set_ui_poster(UiPoster poster);
void post_to_ui(UiTask task);

}  // namespace vt::core
