#include "control/detail/frame_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

#include "platform/processors.h"

namespace vt::control::detail {
namespace {

// Shared with the helpers, which may start after run_bands has returned: they then only find
// `next` past the end and never touch `band`.
struct Job {
    explicit Job(std::uint32_t n, const std::function<void(std::uint32_t)>& b)
        : count(n), band(&b) {}
    const std::uint32_t count;
    // Valid while a band is unfinished: run_bands waits for every band taken.
    const std::function<void(std::uint32_t)>* band;
    std::atomic<std::uint32_t> next{0};
    std::mutex lock;  // guards `done`
    std::condition_variable finished;
    std::uint32_t done = 0;
};

// Takes bands until none are left; answers how many this thread ran.
void take_bands(Job& job) {
    std::uint32_t ran = 0;
    for (std::uint32_t i = job.next.fetch_add(1); i < job.count; i = job.next.fetch_add(1)) {
        (*job.band)(i);
        ++ran;
    }
    if (ran == 0) return;
    std::lock_guard guard(job.lock);
    job.done += ran;
    if (job.done == job.count) job.finished.notify_all();
}

}  // namespace

void run_bands(const boost::asio::any_io_executor& pool, unsigned helpers, std::uint32_t count,
               const std::function<void(std::uint32_t)>& band) {
    if (count == 0) return;
    auto job = std::make_shared<Job>(count, band);
    helpers = std::min<unsigned>(helpers, count - 1);
    for (unsigned h = 0; h < helpers; ++h) boost::asio::post(pool, [job] { take_bands(*job); });
    take_bands(*job);
    std::unique_lock guard(job->lock);
    job->finished.wait(guard, [&job] { return job->done == job->count; });
}

unsigned band_helpers() {
    return std::clamp<unsigned>(platform::usable_processors(), 1, kMostThreads) - 1;
}

std::uint32_t strip_rows(std::uint32_t height, unsigned threads) {
    if (threads <= 1) return std::max<std::uint32_t>(height, 1);
    const std::uint32_t strips = 2 * threads;
    const std::uint32_t rows = (height + strips - 1) / strips;
    return std::max<std::uint32_t>((rows + 15) / 16 * 16, 16);
}

}  // namespace vt::control::detail
