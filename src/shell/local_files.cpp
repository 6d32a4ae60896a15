/*
 * Decides which files the page may read and builds the HTTP-style answer for one request.
 * LocalScope holds the allowed and forbidden folders behind a mutex, and serve_local_file checks
 * the request's origin before answer does the rest. There a URL path is decoded, resolved, tested
 * against the scope, opened and tested again, and only then are ranges turned into a body. The
 * body refers to slices of the open file, so the file travels with the response.
 */
#include "shell/local_files.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/mime.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/open_file.h"
#include "platform/random.h"
#include "platform/web_window.h"

namespace vt::shell {
namespace fs = std::filesystem;

namespace {

// More disjoint ranges than this and the Range header is ignored: a long list of tiny ranges
// costs far more in part headers than it saves.
constexpr std::size_t kMaxParts = 64;

// Gives the folder one spelling, so that duplicates are recognised and containment tests compare
// like with like. weakly_canonical also accepts a folder that does not exist yet; if it fails, the
// absolute path is tidied by its text alone, without following links.
fs::path canonical_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) p = fs::absolute(folder, ec).lexically_normal();
    // A trailing slash leaves an empty last component, which would not match a file's path. The
    // root "/" has no relative part and is kept as it is.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();  // "/a/b/" is "/a/b"
    return p;
}

bool normal_absolute(const fs::path& p) {
    if (!p.is_absolute()) return false;
    for (const auto& part : p) {
        if (part == "." || part == "..") return false;
    }
    return true;
}

// Overlapping or touching ranges are merged (in file order); otherwise the request's order
// stays, as RFC 9110 asks.
std::vector<ByteRange> coalesce(std::vector<ByteRange> ranges) {
    // Sorting a copy keeps the request's order at hand for when nothing needs merging.
    std::vector<ByteRange> sorted = ranges;
    std::ranges::sort(sorted, {}, &ByteRange::first);
    bool touching = false;
    for (std::size_t i = 1; i < sorted.size() && !touching; ++i) {
        // Comparing neighbours is enough: in order of first byte, a range that reaches a later one
        // also reaches its direct successor.
        touching = sorted[i].first <= sorted[i - 1].last + 1;
    }
    if (!touching) return ranges;
    std::vector<ByteRange> merged;
    for (const ByteRange& r : sorted) {
        // 0-99, 50-149 and 150-199 become 0-199. The + 1 cannot wrap, because parse_ranges keeps
        // last below the file size.
        if (!merged.empty() && r.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, r.last);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::string content_range(const ByteRange& r, std::uint64_t size) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
           std::to_string(size);
}

// A boundary no part can hold by chance: 128 random bits.
std::string new_boundary() {
    return "vellumtide-byteranges-" + platform::random_hex(16);
}

core::WebResponse text_response(int status, std::string_view text) {
    return core::plain_text_response(status, text);
}

}  // namespace

void LocalScope::allow(const fs::path& folder) {
    if (folder.empty()) return;
    // Resolved before the lock is taken, so disk access does not hold up other threads' scope
    // tests.
    fs::path p = canonical_folder(folder);
    std::lock_guard guard(lock_);
    if (std::ranges::find(allowed_, p) == allowed_.end()) allowed_.push_back(std::move(p));
}

void LocalScope::forbid(const fs::path& folder) {
    if (folder.empty()) return;
    fs::path p = canonical_folder(folder);
    std::lock_guard guard(lock_);
    if (std::ranges::find(forbidden_, p) == forbidden_.end()) forbidden_.push_back(std::move(p));
}

bool LocalScope::contains(const fs::path& resolved) const {
    if (!normal_absolute(resolved)) return false;
    std::lock_guard guard(lock_);
    const auto under = [&](const fs::path& folder) { return core::is_within(folder, resolved); };
    // A forbidden folder wins wherever it sits: inside an allowed one it cuts out a part, above
    // one it blocks it all. With nothing allowed, every path is outside.
    return std::ranges::any_of(allowed_, under) && std::ranges::none_of(forbidden_, under);
}

std::string local_file_url(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = std::string(kLocalFileScheme) + "://localhost/";
    for (unsigned char c : path.native()) {
        const bool unreserved =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // The slash is escaped too, so "/a b" ends as "%2Fa%20b", a single URL segment. c is
            // unsigned, which keeps c >> 4 within 0 to 15 for bytes above 127.
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

namespace {

core::WebResponse answer(const LocalScope& scope, std::string_view url_path,
                         std::optional<std::string_view> range_header, std::string_view method) {
    const bool head = method == "HEAD";
    if (!head && method != "GET") {
        core::WebResponse r = text_response(405, "Method not allowed.");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }

    // Only the URL's own slash goes; the file path must bring its own, encoded. "/%2Fhome%2Fa.png"
    // decodes to "/home/a.png", while "/home/a.png" leaves "home/a.png" and is answered with 400.
    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    const std::optional<std::string> decoded = core::percent_decode(url_path);
    // A NUL byte would end the name early in system calls, so the path opened could differ from
    // the path tested.
    if (!decoded || decoded->find('\0') != std::string::npos || !decoded->starts_with('/')) {
        return text_response(400, "Bad file address.");
    }
    const fs::path requested(*decoded);

    std::error_code ec;
    const fs::path resolved = fs::canonical(requested, ec);
    if (ec) {
        // A missing file is only reported as missing where the page may look, so the answer
        // says nothing about the rest of the disk.
        std::error_code weak_ec;
        // canonical fails on a missing file, so the existing part of the path is resolved instead
        // and the scope test runs on where the file would be.
        const fs::path nearest = fs::weakly_canonical(requested, weak_ec);
        if (weak_ec || !scope.contains(nearest) || ec == std::errc::permission_denied) {
            return text_response(403, "Access denied.");
        }
        return text_response(404, "Not found.");
    }
    // Tested before opening, so nothing outside the scope is ever opened (opening a device can
    // act on it), and again on the open file, which is what the reads concern.
    if (!scope.contains(resolved)) return text_response(403, "Access denied.");
    auto file = platform::OpenFile::open(resolved);
    if (!file) {
        switch (file.error()) {
            // Still possible after canonical succeeded, since the file can vanish in between.
            case platform::OpenFile::Refusal::missing:
                return text_response(404, "Not found.");
            case platform::OpenFile::Refusal::not_regular:
                return text_response(403, "Not a regular file.");
            case platform::OpenFile::Refusal::denied:
            case platform::OpenFile::Refusal::failed:
                return text_response(403, "Access denied.");
        }
    }
    if (!scope.contains((*file)->real_path())) return text_response(403, "Access denied.");
    const std::uint64_t size = (*file)->size();

    // Taken from the name the page asked for, so for a link the link's own extension decides the
    // type.
    const std::string type(core::mime_type_for(requested.native()));
    core::WebResponse r;
    r.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};

    std::optional<std::vector<ByteRange>> ranges;
    // From here nullopt means the whole file and an empty list means 416. HEAD skips parsing and
    // so describes the whole file.
    if (range_header && !head) ranges = parse_ranges(*range_header, size);
    if (ranges && !ranges->empty()) {
        *ranges = coalesce(std::move(*ranges));
        // Counted after merging: a hundred adjacent ranges become one and are still served as a
        // range. Above the limit the answer falls back to the whole file with 200.
        if (ranges->size() > kMaxParts) ranges.reset();
    }

    if (!ranges) {
        r.headers.emplace_back("Content-Length", std::to_string(size));
        if (!head) r.append(core::FileSlice{0, size});
    } else if (ranges->empty()) {
        core::WebResponse refused = text_response(416, "Range not satisfiable.");
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused;
    } else if (ranges->size() == 1) {
        const ByteRange& only = ranges->front();
        r.status = 206;
        // Both ends are inclusive, hence the + 1: 0-499 is 500 bytes.
        r.append(core::FileSlice{only.first, only.last - only.first + 1});
        r.headers.emplace_back("Content-Range", content_range(only, size));
        r.headers.emplace_back("Content-Length", std::to_string(r.body_size()));
    } else {
        r.status = 206;
        const std::string boundary = new_boundary();
        for (const ByteRange& range : *ranges) {
            // Each part repeats the file's type and its own range, since the outer Content-Type
            // only names the multipart format.
            r.append("--" + boundary + "\r\nContent-Type: " + type +
                     "\r\nContent-Range: " + content_range(range, size) + "\r\n\r\n");
            r.append(core::FileSlice{range.first, range.last - range.first + 1});
            r.append("\r\n");
        }
        r.append("--" + boundary + "--\r\n");
        // The first header is Content-Type, as set when r.headers was filled; reordering that list
        // would overwrite the wrong one. The parts above already hold the file's type.
        r.headers.front().second = "multipart/byteranges; boundary=" + boundary;
        // Taken after the closing boundary is appended, so the length covers part headers and
        // boundaries as well as file bytes.
        r.headers.emplace_back("Content-Length", std::to_string(r.body_size()));
    }
    // Slices hold only an offset and a length, so the response needs the open file to stream them.
    // A response without a body does not take it.
    if (!r.body.empty()) r.file = std::move(*file);
    return r;
}

}  // namespace

core::WebResponse serve_local_file(const LocalScope& scope, std::string_view url_path,
                                   std::optional<std::string_view> range_header,
                                   std::string_view method,
                                   std::optional<std::string_view> origin) {
    // A foreign origin is refused before the path is looked at. A request without an Origin header
    // goes on to the scope tests.
    core::WebResponse r = origin && *origin != platform::kAppOrigin
                              ? text_response(403, "Access denied.")
                              : answer(scope, url_path, range_header, method);
    // Whatever the file holds, it never runs as a page of this scheme's origin: a document is
    // shown in a sandbox of its own origin without script, and no answer is read as a type
    // other than the one given.
    r.headers.emplace_back("Content-Security-Policy", "sandbox");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

}  // namespace vt::shell
