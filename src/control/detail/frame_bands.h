#pragma once
// Work on one picture shared between the calling thread and helpers of a pool.

#include <cstdint>
#include <functional>

#include <boost/asio/any_io_executor.hpp>

namespace vt::control::detail {

// Runs band(0) … band(count − 1), each exactly once, on the calling thread and on up to
// `helpers` tasks posted to `pool`, and returns when every band has run. The calling thread
// takes bands too and never waits for a band nobody has started, so a busy or stopped pool only
// means the caller does more of them itself; a helper that starts after the last band has been
// taken returns at once. `band` must not throw; different bands must touch different bytes.
void run_bands(const boost::asio::any_io_executor& pool, unsigned helpers, std::uint32_t count,
               const std::function<void(std::uint32_t)>& band);

// Helpers worth asking for: one fewer than the processors this process may run on, at most
// kMostThreads − 1.
inline constexpr unsigned kMostThreads = 12;
unsigned band_helpers();

// Rows per strip of a picture `height` rows tall shared by `threads` threads: about two strips
// per thread, so a thread that starts late finds work left, in multiples of 16 rows (whole rows
// of the encoder's blocks); the whole height for one thread.
std::uint32_t strip_rows(std::uint32_t height, unsigned threads);

}  // namespace vt::control::detail
