#include "core/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <mutex>

namespace vt::core {
namespace {

using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

std::mutex g_poster_lock;  // guards g_poster
UiPoster g_poster;

}  // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : guard_(new WorkGuard(io_.get_executor()), [](void* p) { delete static_cast<WorkGuard*>(p); }),
      blocking_(blocking_threads) {
    for (unsigned i = 0; i < worker_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    blocking_.stop();
    blocking_.join();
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
