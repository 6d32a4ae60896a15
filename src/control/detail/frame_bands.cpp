#include "control/detail/frame_bands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>

#include "platform/processors.h"

namespace vt::control::detail {

// Shared with the helpers, which may start after the team has gone: they then find the work
// dropped, or `next` past the end, and never touch `band`.
struct BandTeam::Job {
    enum Stage : int { kWaiting, kRunning, kDropped };
    // kWaiting until run() has set `count` and `band` (then kRunning), or the team went.
    std::atomic<int> stage{kWaiting};
    std::uint32_t count = 0;
    // Valid while a band is unfinished: run() waits for every band taken.
    const std::function<void(std::uint32_t)>* band = nullptr;
    std::atomic<std::uint32_t> next{0};
    std::mutex lock;  // guards `done`
    std::condition_variable finished;
    std::uint32_t done = 0;
};

namespace {

// Takes bands until none are left; answers how many this thread ran.
void take_bands(BandTeam::Job& job) {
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

BandTeam::BandTeam(const boost::asio::any_io_executor& pool, unsigned helpers)
    : job_(std::make_shared<Job>()) {
    for (unsigned h = 0; h < helpers; ++h) {
        boost::asio::post(pool, [job = job_] {
            job->stage.wait(Job::kWaiting, std::memory_order_acquire);
            if (job->stage.load(std::memory_order_acquire) == Job::kRunning) take_bands(*job);
        });
    }
}

BandTeam::~BandTeam() {
    int waiting = Job::kWaiting;
    if (job_->stage.compare_exchange_strong(waiting, Job::kDropped, std::memory_order_release))
        job_->stage.notify_all();
}

void BandTeam::run(std::uint32_t count, const std::function<void(std::uint32_t)>& band) {
    Job& job = *job_;
    if (job.stage.load(std::memory_order_relaxed) != Job::kWaiting) return;
    job.count = count;
    job.band = &band;
    job.stage.store(count == 0 ? Job::kDropped : Job::kRunning, std::memory_order_release);
    job.stage.notify_all();
    if (count == 0) return;
    take_bands(job);
    std::unique_lock guard(job.lock);
    job.finished.wait(guard, [&job] { return job.done == job.count; });
}

void run_bands(const boost::asio::any_io_executor& pool, unsigned helpers, std::uint32_t count,
               const std::function<void(std::uint32_t)>& band) {
    if (count == 0) return;
    BandTeam team(pool, std::min<unsigned>(helpers, count - 1));
    team.run(count, band);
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
