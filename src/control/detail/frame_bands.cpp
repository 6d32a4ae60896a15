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

// One helper of a team: waits for the work, or for the team to go.
void help(const std::shared_ptr<BandTeam::Job>& job) {
    job->stage.wait(BandTeam::Job::kWaiting, std::memory_order_acquire);
    if (job->stage.load(std::memory_order_acquire) == BandTeam::Job::kRunning) take_bands(*job);
}

}  // namespace

BandTeam::BandTeam(const boost::asio::any_io_executor& pool, unsigned helpers)
    : job_(std::make_shared<Job>()) {
    if (helpers == 0) return;
    // Waking a thread of the pool costs the poster a system call: the first helper posts the
    // others, so the caller goes on to its capture at once.
    boost::asio::post(pool, [pool, helpers, job = job_] {
        for (unsigned h = 1; h < helpers; ++h) boost::asio::post(pool, [job] { help(job); });
        help(job);
    });
}

BandTeam::~BandTeam() {
    int waiting = Job::kWaiting;
    if (job_->stage.compare_exchange_strong(waiting, Job::kDropped, std::memory_order_release))
        job_->stage.notify_all();
}

void BandTeam::run(std::uint32_t count, const std::function<void(std::uint32_t)>& band,
                   const std::function<void()>& first) {
    Job& job = *job_;
    if (job.stage.load(std::memory_order_relaxed) != Job::kWaiting) return;
    job.count = count;
    job.band = &band;
    job.stage.store(count == 0 ? Job::kDropped : Job::kRunning, std::memory_order_release);
    job.stage.notify_all();
    if (first) first();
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
    // Asked once: the processors a process may use seldom change while it runs, and asking
    // costs a system call per picture.
    static const unsigned helpers =
        std::clamp<unsigned>(platform::usable_processors(), 1, kMostThreads) - 1;
    return helpers;
}

std::uint32_t strip_rows(std::uint32_t height, unsigned threads) {
    if (threads <= 1) return std::max<std::uint32_t>(height, 1);
    const std::uint32_t strips = std::max(2 * threads, 12u);
    const std::uint32_t rows = (height + strips - 1) / strips;
    return std::max<std::uint32_t>((rows + 15) / 16 * 16, 16);
}

}  // namespace vt::control::detail
