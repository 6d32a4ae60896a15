#include "engine/download.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/http_client.h"
#include "core/os_error.h"
#include "engine/sha256.h"

namespace vt::engine {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kUserAgent = "Vellumtide-desktop/1.6.0";
constexpr std::chrono::milliseconds kConnectLimit{20000};
constexpr std::chrono::milliseconds kReportEvery{250};
constexpr int kMaxRedirects = 10;
constexpr std::size_t kReadBlock = 8 * 1024;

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
    std::uint64_t done = *measured;
    std::uint64_t total = 0;

    core::http::Request request;
    request.url = url;
    request.user_agent = std::string(kUserAgent);
    request.connect_timeout = kConnectLimit;
    request.max_redirects = kMaxRedirects;
    request.ca_file = trust.ca_file;
    if (done > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(done) + "-");
    if (bearer_token) request.headers.emplace_back("Authorization", "Bearer " + *bearer_token);

    std::optional<core::Failure> failure;  // decided by the handlers
    bool already_whole = false;
    File out;
    Clock::time_point timer = Clock::now();
    const auto report = [&] {
        if (progress) progress(done, total);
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
        if (status == 416 && done > 0 && unsatisfied_range_length(head) == done) {
            already_whole = true;
            return core::http::Step::Stop;
        }
        if (status < 200 || status > 299) {
            failure = core::Failure("The download was refused (" + std::to_string(status) + " " +
                                    core::http::reason_phrase(status) + ").");
            return core::http::Step::Stop;
        }
        if (status != 206 && done > 0) {
            hash.reset();
            done = 0;
        }
        total = head.content_length ? *head.content_length + done : 0;
        out.reset(std::fopen(part_path.c_str(), status == 206 ? "ab" : "wb"));
        if (!out) {
            failure = core::Failure(core::last_os_error_text());
            return core::http::Step::Stop;
        }
        // Unbuffered: every block handed over is on disk before the next wait, so a cancel
        // leaves the file at a counted block boundary.
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
        timer = Clock::now();
        return core::http::Step::Continue;
    };
    handlers.on_block = [&](std::span<const char> block) {
        if (std::fwrite(block.data(), 1, block.size(), out.get()) != block.size()) {
            failure = core::Failure("Could not write the download: " + core::last_os_error_text());
            return core::http::Step::Stop;
        }
        hash.update(block);
        done += block.size();
        if (Clock::now() - timer > kReportEvery) {
            report();
            timer = Clock::now();
        }
        return core::http::Step::Continue;
    };

    const core::http::Outcome outcome = core::http::perform(request, cancel, handlers);
    if (already_whole) {
        total = done;
        report();
        return DownloadOutcome{hash.hex_digest(), done};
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
    report();
    if (out && std::fclose(out.release()) != 0)
        return core::fail("Could not write the download: " + core::last_os_error_text());
    return DownloadOutcome{hash.hex_digest(), done};
}

}  // namespace vt::engine
