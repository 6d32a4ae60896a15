#pragma once
// Work on one picture shared between the calling thread and helpers of a pool.

#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace vt::control::detail {

// Runs band(0) … band(count − 1), each exactly once, on the calling thread and on up to
// `helpers` tasks posted to `pool`, and returns when every band has run. The calling thread
// takes bands too and never waits for a band nobody has started, so a busy or stopped pool only
// means the caller does more of them itself; a helper that starts after the last band has been
// taken returns at once. `band` must not throw; different bands must touch different bytes.
void run_bands(const boost::asio::any_io_executor& pool, unsigned helpers, std::uint32_t count,
               const std::function<void(std::uint32_t)>& band);

// The same with the helpers asked for ahead of the work: a thread of the pool takes tens of
// microseconds to wake, one after another, so helpers posted before a capture are awake and
// waiting (blocked, not spinning) when its pixels come, and all start at once. Helpers that the
// work never reaches (run() not called) return when the team goes. Used by one thread.
class BandTeam {
public:
    BandTeam(const boost::asio::any_io_executor& pool, unsigned helpers);
    ~BandTeam();
    BandTeam(const BandTeam&) = delete;
    BandTeam& operator=(const BandTeam&) = delete;

    // As run_bands, with the team's helpers; at most once. `first`, when given, runs on the
    // calling thread once the helpers have the bands and before it takes any.
    void run(std::uint32_t count, const std::function<void(std::uint32_t)>& band,
             const std::function<void()>& first = nullptr);

    struct Job;

private:
    std::shared_ptr<Job> job_;
};

// Helpers worth asking for: one fewer than the processors this process could run on when first
// asked, at most kMostThreads − 1.
inline constexpr unsigned kMostThreads = 12;
unsigned band_helpers();

// Rows per strip of a picture `height` rows tall shared by `threads` threads: about two strips
// per thread and at least twelve, so a thread that starts late or is held up (on two busy
// processors, by the display server) leaves work for the others, in multiples of 16 rows (whole
// rows of the encoder's blocks); the whole height for one thread.
std::uint32_t strip_rows(std::uint32_t height, unsigned threads);

}  // namespace vt::control::detail
