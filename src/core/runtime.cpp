#include "core/runtime.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/executor_work_guard.hpp>

namespace vt::core {
namespace {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// A long task's thread, once its task has returned, waits this long for another before it ends.
// Starting a thread costs more than many short tasks do themselves (a home device's request is
// a fraction of a millisecond); a parked thread is woken instead. Short, so that a burst leaves
// no crowd of idle threads behind for long.
constexpr auto kParkFor = std::chrono::seconds(2);

std::mutex g_poster_lock;  // guards g_poster
UiPoster g_poster;

}  // namespace

// Shared with every thread the runtime starts, so that an abandoned thread still finds its
// io_context and its record after the Runtime object itself has gone.
struct Runtime::Core {
    boost::asio::io_context worker;
    boost::asio::io_context blocking;
    // One thread runs it, so Asio may skip the locking it needs for several.
    boost::asio::io_context serial{1};
    // Touched only by the constructor and stop(), which run on the owner's thread.
    std::optional<WorkGuard> worker_guard;
    std::optional<WorkGuard> blocking_guard;
    std::optional<WorkGuard> serial_guard;

    struct Thread {
        std::thread thread;
        // Its body has returned and been destroyed. Shared with the thread, which may outlive
        // this record when it is abandoned.
        std::shared_ptr<bool> done = std::make_shared<bool>(false);
    };

    std::mutex lock;  // guards threads, blocking_threads, stopping, result, handed and parked
    std::condition_variable changed;  // a thread has become done
    std::list<Thread> threads;
    unsigned blocking_threads = 0;  // of `threads`, those that run the blocking pool
    bool stopping = false;
    std::optional<Stopped> result;
    // Long tasks given to parked threads and not yet taken by one, in order; never more than
    // `parked`, so each has a thread of its own waiting for it.
    std::deque<std::move_only_function<void()>> handed;
    std::size_t parked = 0;  // long-task threads waiting for a task
    std::condition_variable unpark;

    // The body of a long-task thread: `task`, then whatever is handed to it while it is parked.
    // Ends once it has been parked kParkFor without a task, or when the runtime stops.
    static void run_long(Core& core, std::move_only_function<void()> task) {
        for (;;) {
            task();
            task = nullptr;  // what the task holds is released before the thread waits
            std::unique_lock guard(core.lock);
            ++core.parked;
            core.unpark.wait_for(guard, kParkFor,
                                 [&] { return core.stopping || !core.handed.empty(); });
            --core.parked;
            if (core.handed.empty()) return;  // a task handed over is run even when stopping
            task = std::move(core.handed.front());
            core.handed.pop_front();
        }
    }

    // Starts `body` on a new thread. Called with `lock` held.
    static void start(const std::shared_ptr<Core>& core, std::move_only_function<void()> body) {
        Thread& record = core->threads.emplace_back();
        try {
            record.thread =
                std::thread([core, done = record.done, body = std::move(body)]() mutable {
                    body();
                    body = nullptr;  // what the task holds is released before it counts as done
                    {
                        std::lock_guard guard(core->lock);
                        *done = true;
                    }
                    core->changed.notify_all();
                });
        } catch (const std::system_error&) {
            core->threads.pop_back();
            throw;
        }
    }

    // Joins the threads that have ended. Called with `lock` held; they no longer need it.
    void reap() {
        for (auto it = threads.begin(); it != threads.end();) {
            if (!*it->done) {
                ++it;
                continue;
            }
            it->thread.join();
            it = threads.erase(it);
        }
    }
};

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : core_(std::make_shared<Core>()) {
    core_->worker_guard.emplace(core_->worker.get_executor());
    core_->blocking_guard.emplace(core_->blocking.get_executor());
    core_->serial_guard.emplace(core_->serial.get_executor());
    std::lock_guard guard(core_->lock);
    Core::start(core_, [core = core_.get()] { core->serial.run(); });
    for (unsigned i = 0; i < worker_threads; ++i)
        Core::start(core_, [core = core_.get()] { core->worker.run(); });
    for (unsigned i = 0; i < blocking_threads; ++i)
        Core::start(core_, [core = core_.get()] { core->blocking.run(); });
    core_->blocking_threads = blocking_threads;
}

void Runtime::widen_blocking(unsigned threads) {
    std::lock_guard guard(core_->lock);
    if (core_->stopping) return;
    for (; core_->blocking_threads < threads; ++core_->blocking_threads) {
        try {
            Core::start(core_, [core = core_.get()] { core->blocking.run(); });
        } catch (const std::system_error&) {
            return;  // the pool works on with the threads it has
        }
    }
}

Runtime::~Runtime() {
    stop();
}

boost::asio::io_context& Runtime::worker() {
    return core_->worker;
}

boost::asio::io_context& Runtime::blocking() {
    return core_->blocking;
}

boost::asio::io_context& Runtime::serial() {
    return core_->serial;
}

bool Runtime::spawn_long(std::move_only_function<void()> task) {
    std::unique_lock guard(core_->lock);
    if (core_->stopping) return false;
    if (core_->parked > core_->handed.size()) {
        core_->handed.push_back(std::move(task));
        // Woken after the lock is let go, so that the thread does not wake only to wait for it.
        guard.unlock();
        core_->unpark.notify_one();
        return true;
    }
    core_->reap();
    try {
        Core::start(core_, [core = core_.get(), task = std::move(task)]() mutable {
            Core::run_long(*core, std::move(task));
        });
    } catch (const std::system_error&) {
        return false;  // no thread to be had: the caller answers as for a refusal
    }
    return true;
}

Stopped Runtime::stop(std::chrono::milliseconds limit) {
    Core& c = *core_;
    {
        std::lock_guard guard(c.lock);
        if (c.result) return *c.result;
        c.stopping = true;
    }
    c.unpark.notify_all();  // parked threads end
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The worker pool's tasks are event-driven: they end at their next handler.
    c.worker_guard.reset();
    c.worker.stop();
    c.serial_guard.reset();
    c.serial.stop();
    // The blocking pool first runs what is queued, then its threads return.
    c.blocking_guard.reset();

    std::unique_lock lock(c.lock);
    const bool all_ended = c.changed.wait_until(lock, deadline, [&] {
        for (const auto& t : c.threads) {
            if (!*t.done) return false;
        }
        return true;
    });
    if (!all_ended) c.blocking.stop();  // the rest of the queue is dropped
    for (auto& t : c.threads) {
        if (*t.done)
            t.thread.join();
        else
            t.thread.detach();  // abandoned; it keeps `c` alive through its own reference
    }
    c.threads.clear();
    c.result = all_ended ? Stopped::Clean : Stopped::Abandoned;
    return *c.result;
}

void set_ui_poster(UiPoster poster) {
    std::lock_guard guard(g_poster_lock);
    g_poster = std::move(poster);
}

void post_to_ui(UiTask task) {
    UiPoster poster;
    {
        std::lock_guard guard(g_poster_lock);
        poster = g_poster;
    }
    if (poster) poster(std::move(task));
}

}  // namespace vt::core
