#pragma once
// Lending the pool's memory files (platform/shared_memory.h) to a page's web process.
//
// A raw answer goes to the web process as a descriptor of the memory file that holds it; the
// web process maps the file, copy-on-write, into the page's ArrayBuffer. The file cannot be
// sealed against writing, since the pool writes the next answers into it: what keeps the
// page's array from ever changing under it is that a file lent to a page is written again only
// after the web process has told this process, by the file's token, that the page's array is
// gone and its mapping undone (give_back). Until then the file is neither reused nor, while
// this process still holds it, changed. The web process itself can never write into the file:
// it is sealed against every write but through this process's own mapping (and against
// changing its size), and the descriptor lent is opened for reading only.
//
// A page that never gives a file back (its web process ended, or it was given the file while
// leaving) costs nothing for long: once the pool has been idle for a while, trim_idle() lets go
// of every file this process is not using, lent or not; a lent one stays alive only as long as
// the web process keeps it mapped, and is never written again. Any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace vt::platform::shared_memory {

// A descriptor (the caller's to close) of a memory file of the pool holding `bytes` at its
// start, lent to a page under `token`: `bytes` itself when it lies at the start of one of the
// pool's files, else a copy of it made in one. Nothing when no memory file can be had.
std::optional<int> lend(std::span<const std::uint8_t> bytes, const std::string& token);

// The page's web process has unmapped what it was lent under `token`. Tokens never lent, or
// already given back, are ignored.
void give_back(const std::string& token);

// Once nothing has been allocated, lent or given back for `idle`, lets go of every file this
// process is not using (lent ones are forgotten: never written again, freed by the system when
// the web process unmaps them). Answers how long to wait before asking again, or nothing when
// there is nothing left to let go of.
std::optional<std::chrono::milliseconds> trim_idle(std::chrono::milliseconds idle);

// `hook` is called, on whichever thread let go of it and outside the pool's lock, each time a
// file nobody uses is kept for reuse: whoever drives trim_idle() arms it then. Set once, before
// the first allocation.
void on_kept(std::function<void()> hook);

// What the pool holds and has done, for tests: its files (in use, lent or free), the tokens
// lent and not given back, and since the start, the tokens given back and the allocations
// served from a file the pool had kept.
struct Holdings {
    std::size_t files = 0;
    std::size_t lent = 0;
    std::uint64_t given_back = 0;
    std::uint64_t reused = 0;
};
Holdings holdings();

}  // namespace vt::platform::shared_memory
