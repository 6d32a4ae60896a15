#include "engine/detail/download.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/app_info.h"
#include "core/http_client.h"
#include "core/os_error.h"
#include "engine/detail/sha256.h"

namespace vt::engine {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kConnectLimit{20000};
constexpr std::chrono::milliseconds kReportEvery{250};
constexpr int kMaxRedirects = 10;
constexpr std::size_t kReadBlock = 8 * 1024;
// Received bytes wait for the writing thread in at most kQueueBlocks blocks of kBlockBytes: a
// few MiB in memory whatever the speeds of the network and the disk. Blocks stay small because
// writes of 128 KiB and more into the page cache measured several times slower per byte here:
// a block is hashed and then written while it is still in the writing core's cache.
constexpr std::size_t kBlockBytes = 32 * 1024;
constexpr std::size_t kQueueBlocks = 128;
// The writing thread is woken once kBatchBlocks full blocks wait, and takes them all under one
// lock: waking it for every block cost a futex wait and wake per 32 KiB, which is most of what
// the receiving thread spends beyond curl's own work when cores are short.
constexpr std::size_t kBatchBlocks = 8;
// A block waits at most this long for its batch, so a slow network still moves the progress and
// the partial file along.
constexpr std::chrono::milliseconds kHandOverAfter{100};

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// Step 1: hash and count what a previous attempt left. A missing or unopenable file is an
// empty start; a read error part-way is a failure.
core::Result<std::uint64_t> measure(const std::filesystem::path& path, Sha256& hash) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) return 0;
    std::vector<char> block(kReadBlock);
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        hash.update({block.data(), got});
        done += got;
        if (got == block.size()) continue;
        if (std::feof(file.get())) return done;
        if (errno == EINTR) {
            std::clearerr(file.get());
            continue;
        }
        return core::fail(core::last_os_error_text());
    }
}

// The thread that writes received bytes to the partial file and hashes them, so the disk and
// the hash run beside the network rather than between two of its blocks. The receiving thread
// (the caller of download_to_part) appends bytes; the writing thread takes a batch of whole
// blocks (or what waits once its first byte has waited kHandOverAfter), and for each block in
// turn hashes it, writes it, then counts it. So the file always ends at the end of a block that
// is hashed, written and counted.
//
// The writing thread is owned here and joined on every way out: finish() after a transfer
// whose bytes are kept, abandon() (or the destructor) after a cancel or a failure.
class Writer {
public:
    Writer(std::FILE* out, Sha256& hash, const core::CancelWatch& cancel)
        : shared_(std::make_shared<Shared>()),
          out_(out),
          hash_(hash),
          cancel_(cancel),
          // A cancel ends the wait of a receiver held up by a full queue and makes the writer
          // drop what is queued. The callback may run after this object has gone (the signal
          // runs it outside its own lock), hence the shared state it keeps alive.
          cancel_key_(cancel.on_fire([shared = shared_] { shared->stop(); })),
          thread_([this] { run(); }) {}

    ~Writer() { abandon(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Receiving thread. Copies `bytes` into the queue, waiting while it is full. Answers false,
    // taking nothing, once the writer has failed or the download is cancelled.
    bool put(std::span<const char> bytes) {
        Shared& s = *shared_;
        std::unique_lock lock(s.mutex);
        while (!bytes.empty()) {
            if (s.stopped || s.error) return false;
            if (s.queue.empty() || s.queue.back().bytes.size() == kBlockBytes) {
                if (s.queue.size() == kQueueBlocks) {
                    s.room.wait(lock);
                    continue;
                }
                Block block;
                if (!s.spare.empty()) {
                    block.bytes = std::move(s.spare.back());
                    s.spare.pop_back();
                }
                block.bytes.reserve(kBlockBytes);
                block.since = Clock::now();
                s.queue.push_back(std::move(block));
            }
            std::vector<char>& tail = s.queue.back().bytes;
            const std::size_t n = std::min(bytes.size(), kBlockBytes - tail.size());
            tail.insert(tail.end(), bytes.begin(), bytes.begin() + long(n));
            bytes = bytes.subspan(n);
            // Once per batch: the writer, if it is not busy with the previous one, wakes.
            if (tail.size() == kBlockBytes && s.queue.size() == kBatchBlocks) s.work.notify_one();
        }
        return true;
    }

    // Receiving thread: no more bytes come. Waits until everything queued is written and
    // hashed, or the writer has stopped on a failure or a cancel, and joins the thread.
    void finish() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->closing = true;
        }
        shared_->work.notify_one();
        join();
    }

    // Receiving thread: the writer finishes the block in hand and drops the rest; joins.
    void abandon() {
        shared_->stop();
        join();
    }

    // Bytes written to the file and hashed so far. Any thread.
    std::uint64_t written() const { return shared_->written.load(); }

    // Whether every byte handed to put() reached the file and the hash. After finish().
    bool complete() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->queue.empty() && !shared_->stopped && !shared_->error;
    }

    // The write failure that stopped the writer, if any. After finish() or abandon().
    std::optional<core::Failure> failure() const {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->error) return std::nullopt;
        return core::Failure(*shared_->error);
    }

private:
    struct Block {
        std::vector<char> bytes;
        Clock::time_point since;  // when its first byte arrived
    };
    struct Shared {
        mutable std::mutex mutex;              // guards everything below but the atomics
        std::condition_variable work;          // the writer waits here for a batch or an end
        std::condition_variable room;          // the receiver waits here for room in the queue
        std::deque<Block> queue;               // filled by the receiver, taken by the writer
        std::vector<std::vector<char>> spare;  // emptied blocks, kept for reuse
        bool closing = false;                  // set by the receiver: write what is queued, end
        bool stopped = false;                  // cancelled or abandoned: drop the queue, end
        std::optional<std::string> error;      // set by the writer when a write fails
        // `stopped`, readable without the lock: the writer looks between two blocks of a batch.
        std::atomic<bool> stopping{false};
        std::atomic<std::uint64_t> written{0};  // written and hashed; read without the lock

        void stop() {
            {
                std::lock_guard lock(mutex);
                stopped = true;
                stopping.store(true);
            }
            work.notify_one();
            room.notify_one();
        }
    };

    void join() {
        if (thread_.joinable()) thread_.join();
        cancel_.forget(cancel_key_);
        cancel_key_ = 0;
    }

    // Writing thread, lock held: the blocks to write next, waiting until a batch is full, its
    // first block has waited long enough, or the receiver closes. Empty: the writer ends.
    std::vector<Block> take(std::unique_lock<std::mutex>& lock) {
        Shared& s = *shared_;
        for (;;) {
            if (s.stopped) return {};
            if (s.queue.empty()) {
                if (s.closing) return {};
                // Nothing to time: the receiver wakes this wait when a batch is full; a slower
                // stream is picked up at the next look.
                s.work.wait_for(lock, kHandOverAfter);
                continue;
            }
            const bool tail_full = s.queue.back().bytes.size() == kBlockBytes;
            const std::size_t full = s.queue.size() - (tail_full ? 0 : 1);
            const Clock::time_point due = s.queue.front().since + kHandOverAfter;
            const bool late = Clock::now() >= due;
            if (s.closing || late || full >= kBatchBlocks) {
                // The tail that is still filling stays with the receiver unless it is due.
                const std::size_t n = (s.closing || late) ? s.queue.size() : full;
                std::vector<Block> batch;
                batch.reserve(n);
                for (std::size_t i = 0; i < n; ++i) {
                    batch.push_back(std::move(s.queue.front()));
                    s.queue.pop_front();
                }
                return batch;
            }
            s.work.wait_until(lock, due);
        }
    }

    // Writing thread.
    void run() {
        Shared& s = *shared_;
        for (;;) {
            std::vector<Block> batch;
            {
                std::unique_lock lock(s.mutex);
                batch = take(lock);
            }
            if (batch.empty()) return;
            s.room.notify_one();
            for (Block& block : batch) {
                if (s.stopping.load()) return;  // the rest of the batch is dropped
                const std::vector<char>& bytes = block.bytes;
                hash_.update(bytes);
                if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
                    const std::string text =
                        "Could not write the download: " + core::last_os_error_text();
                    {
                        std::lock_guard lock(s.mutex);
                        s.error = text;
                    }
                    s.room.notify_one();
                    return;
                }
                s.written.fetch_add(bytes.size());
                block.bytes.clear();
            }
            std::lock_guard lock(s.mutex);
            for (Block& block : batch) s.spare.push_back(std::move(block.bytes));
        }
    }

    std::shared_ptr<Shared> shared_;
    std::FILE* out_;
    Sha256& hash_;  // touched only by the writing thread until it is joined
    core::CancelWatch cancel_;
    std::uint64_t cancel_key_;
    std::thread thread_;  // last: starts once everything above is ready
};

// The complete length named by "Content-Range: bytes */N" (a 416 answer).
std::optional<std::uint64_t> unsatisfied_range_length(const core::http::ResponseHead& head) {
    const auto value = head.header("content-range");
    if (!value || !value->starts_with("bytes */")) return std::nullopt;
    const std::string_view digits = std::string_view(*value).substr(8);
    std::uint64_t n = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return n;
}

}  // namespace

core::Result<DownloadOutcome> download_to_part(const std::string& url,
                                               const std::filesystem::path& part_path,
                                               const std::optional<std::string>& bearer_token,
                                               const core::CancelWatch& cancel,
                                               const Progress& progress,
                                               const DownloadTrust& trust) {
    Sha256 hash;
    auto measured = measure(part_path, hash);
    if (!measured) return std::unexpected(measured.error());
    std::uint64_t resumed = *measured;  // bytes already in the file when the body starts
    std::uint64_t total = 0;

    core::http::Request request;
    request.url = url;
    request.user_agent = std::string(core::kUserAgent);
    request.connect_timeout = kConnectLimit;
    request.max_redirects = kMaxRedirects;
    request.ca_file = trust.ca_file;
    if (resumed > 0)
        request.headers.emplace_back("Range", "bytes=" + std::to_string(resumed) + "-");
    if (bearer_token) request.headers.emplace_back("Authorization", "Bearer " + *bearer_token);

    std::optional<core::Failure> failure;  // decided by the handlers
    bool already_whole = false;
    File out;
    // Declared after `out`: its thread is joined before the file is closed.
    std::optional<Writer> writer;
    Clock::time_point timer = Clock::now();
    const auto on_disk = [&] { return resumed + (writer ? writer->written() : 0); };
    const auto report = [&] {
        if (progress) progress(on_disk(), total);
    };

    core::http::Handlers handlers;
    handlers.on_head = [&](const core::http::ResponseHead& head) {
        const int status = head.status;
        if (status == 401 || status == 403) {
            failure = core::Failure(std::string(kLicenceText));
            return core::http::Step::Stop;
        }
        // A partial file that already holds the whole file: the server has nothing left to
        // send and says so with the complete length. That is a finished download, not a
        // refusal; otherwise the file could never be finished.
        if (status == 416 && resumed > 0 && unsatisfied_range_length(head) == resumed) {
            already_whole = true;
            return core::http::Step::Stop;
        }
        if (status < 200 || status > 299) {
            failure = core::Failure("The download was refused (" + std::to_string(status) + " " +
                                    core::http::reason_phrase(status) + ").");
            return core::http::Step::Stop;
        }
        if (status != 206 && resumed > 0) {
            hash.reset();
            resumed = 0;
        }
        total = head.content_length ? *head.content_length + resumed : 0;
        out.reset(std::fopen(part_path.c_str(), status == 206 ? "ab" : "wb"));
        if (!out) {
            failure = core::Failure(core::last_os_error_text());
            return core::http::Step::Stop;
        }
        // Unbuffered: each block the writer takes is on disk before it is counted, so the
        // file ends at a counted block boundary whenever the download stops.
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
        writer.emplace(out.get(), hash, cancel);
        timer = Clock::now();
        return core::http::Step::Continue;
    };
    handlers.on_block = [&](std::span<const char> block) {
        // False once the writer failed (its failure is answered below) or on a cancel.
        if (!writer->put(block)) return core::http::Step::Stop;
        if (Clock::now() - timer > kReportEvery) {
            report();
            timer = Clock::now();
        }
        return core::http::Step::Continue;
    };

    const core::http::Outcome outcome = core::http::perform(request, cancel, handlers);
    if (already_whole) {
        total = resumed;
        report();
        return DownloadOutcome{hash.hex_digest(), resumed};
    }
    if (writer) {
        // What was received is kept when the transfer ended or dropped (a resume carries on
        // from it); a cancel or a stop drops what is still queued.
        if (outcome.end == core::http::End::Complete ||
            outcome.end == core::http::End::FailedInBody)
            writer->finish();
        else
            writer->abandon();
        if (auto failed = writer->failure()) return std::unexpected(*failed);
    }
    if (failure) return std::unexpected(*failure);
    switch (outcome.end) {
        case core::http::End::Cancelled:
        case core::http::End::StoppedByCaller:
            return core::fail(std::string(kCancelled));
        case core::http::End::FailedNoHead:
            return core::fail("The download could not start: " + outcome.description);
        case core::http::End::FailedInBody:
            return core::fail("The connection dropped: " + outcome.description +
                              ". Try again; it carries on where it stopped.");
        case core::http::End::Complete:
            break;
    }
    // A cancel that came while the last blocks were still being written.
    if (writer && !writer->complete()) return core::fail(std::string(kCancelled));
    report();
    const std::uint64_t length = on_disk();
    if (out && std::fclose(out.release()) != 0)
        return core::fail("Could not write the download: " + core::last_os_error_text());
    return DownloadOutcome{hash.hex_digest(), length};
}

}  // namespace vt::engine
