#include "shell/local_files.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/mime.h"

namespace vt::shell {
namespace fs = std::filesystem;

namespace {

// More disjoint ranges than this and the Range header is ignored: a long list of tiny ranges
// costs far more in part headers than it saves.
constexpr std::size_t kMaxParts = 64;

fs::path canonical_folder(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) p = fs::absolute(folder, ec).lexically_normal();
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

bool covers(const fs::path& folder, const fs::path& p) {
    auto q = p.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++q) {
        if (q == p.end() || *f != *q) return false;
    }
    return true;
}

WebResponse text_response(int status, std::string_view text) {
    WebResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"Content-Length", std::to_string(text.size())}};
    r.body.assign(text.begin(), text.end());
    return r;
}

bool is_ows(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

// 1*DIGIT, saturating at the largest value: a position past any file is simply past its end.
std::optional<std::uint64_t> parse_digits(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned d = static_cast<unsigned>(c - '0');
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
    }
    return v;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Overlapping or touching ranges are merged (in file order); otherwise the request's order
// stays, as RFC 9110 asks.
std::vector<ByteRange> coalesce(std::vector<ByteRange> ranges) {
    std::vector<ByteRange> sorted = ranges;
    std::ranges::sort(sorted, {}, &ByteRange::first);
    bool touching = false;
    for (std::size_t i = 1; i < sorted.size() && !touching; ++i) {
        touching = sorted[i].first <= sorted[i - 1].last + 1;
    }
    if (!touching) return ranges;
    std::vector<ByteRange> merged;
    for (const ByteRange& r : sorted) {
        if (!merged.empty() && r.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, r.last);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

bool read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t count,
             std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + count);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data() + start), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
}

void append(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

std::string content_range(const ByteRange& r, std::uint64_t size) {
    return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
           std::to_string(size);
}

// A boundary that occurs in none of the parts, so it cannot end one early.
std::string pick_boundary(const std::vector<std::vector<std::uint8_t>>& parts) {
    for (unsigned n = 0;; ++n) {
        std::string b = "vellumtide-byteranges";
        if (n) b += "-" + std::to_string(n);
        const bool clash = std::ranges::any_of(parts, [&](const auto& part) {
            return std::search(part.begin(), part.end(), b.begin(), b.end()) != part.end();
        });
        if (!clash) return b;
    }
}

}  // namespace

void LocalScope::allow(const fs::path& folder) {
    if (folder.empty()) return;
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
    const auto under = [&](const fs::path& folder) { return covers(folder, resolved); };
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
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<std::vector<ByteRange>> parse_ranges(std::string_view header, std::uint64_t size) {
    header = trim_ows(header);
    const auto eq = header.find('=');
    if (eq == std::string_view::npos || !equals_ignoring_case(header.substr(0, eq), "bytes")) {
        return std::nullopt;
    }
    std::string_view set = header.substr(eq + 1);
    std::vector<ByteRange> ranges;
    bool any_spec = false;
    while (true) {
        const auto comma = set.find(',');
        const std::string_view range_spec = trim_ows(set.substr(0, comma));
        if (!range_spec.empty()) {  // empty list elements are allowed and skipped
            any_spec = true;
            const auto dash = range_spec.find('-');
            if (dash == std::string_view::npos) return std::nullopt;
            const std::string_view a = range_spec.substr(0, dash);
            const std::string_view b = range_spec.substr(dash + 1);
            if (a.empty()) {  // suffix: the last n bytes
                const auto n = parse_digits(b);
                if (!n) return std::nullopt;
                if (*n > 0 && size > 0) ranges.push_back({size - std::min(*n, size), size - 1});
            } else {
                const auto first = parse_digits(a);
                if (!first) return std::nullopt;
                std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
                if (!b.empty()) {
                    const auto parsed = parse_digits(b);
                    if (!parsed || *parsed < *first) return std::nullopt;
                    last = *parsed;
                }
                if (*first < size) ranges.push_back({*first, std::min(last, size - 1)});
            }
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    if (!any_spec) return std::nullopt;
    return ranges;
}

WebResponse serve_local_file(const LocalScope& scope, std::string_view url_path,
                             std::optional<std::string_view> range_header,
                             std::string_view method) {
    const bool head = method == "HEAD";
    if (!head && method != "GET") {
        WebResponse r = text_response(405, "Method not allowed.");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }

    if (url_path.starts_with('/')) url_path.remove_prefix(1);
    const std::optional<std::string> decoded = percent_decode(url_path);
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
        const fs::path nearest = fs::weakly_canonical(requested, weak_ec);
        if (weak_ec || !scope.contains(nearest) || ec == std::errc::permission_denied) {
            return text_response(403, "Access denied.");
        }
        return text_response(404, "Not found.");
    }
    if (!scope.contains(resolved)) return text_response(403, "Access denied.");
    if (!fs::is_regular_file(resolved, ec)) return text_response(403, "Not a regular file.");
    const std::uint64_t size = fs::file_size(resolved, ec);
    if (ec) return text_response(403, "Access denied.");
    std::ifstream in(resolved, std::ios::binary);
    if (!in) return text_response(403, "Access denied.");

    const std::string type(core::mime_type_for(requested.native()));
    WebResponse r;
    r.headers = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};

    std::optional<std::vector<ByteRange>> ranges;
    if (range_header && !head) ranges = parse_ranges(*range_header, size);
    if (ranges && !ranges->empty()) {
        *ranges = coalesce(std::move(*ranges));
        if (ranges->size() > kMaxParts) ranges.reset();
    }

    try {
        if (!ranges) {
            r.headers.emplace_back("Content-Length", std::to_string(size));
            if (!head && size > 0 && !read_at(in, 0, size, r.body)) {
                return text_response(500, "Could not read the file.");
            }
            return r;
        }
        if (ranges->empty()) {
            WebResponse refused = text_response(416, "Range not satisfiable.");
            refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return refused;
        }
        r.status = 206;
        if (ranges->size() == 1) {
            const ByteRange& only = ranges->front();
            if (!read_at(in, only.first, only.last - only.first + 1, r.body)) {
                return text_response(500, "Could not read the file.");
            }
            r.headers.emplace_back("Content-Range", content_range(only, size));
            r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
            return r;
        }
        std::vector<std::vector<std::uint8_t>> parts(ranges->size());
        for (std::size_t i = 0; i < ranges->size(); ++i) {
            const ByteRange& range = (*ranges)[i];
            if (!read_at(in, range.first, range.last - range.first + 1, parts[i])) {
                return text_response(500, "Could not read the file.");
            }
        }
        const std::string boundary = pick_boundary(parts);
        for (std::size_t i = 0; i < ranges->size(); ++i) {
            append(r.body, "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: " +
                               content_range((*ranges)[i], size) + "\r\n\r\n");
            r.body.insert(r.body.end(), parts[i].begin(), parts[i].end());
            append(r.body, "\r\n");
        }
        append(r.body, "--" + boundary + "--\r\n");
        r.headers.front().second = "multipart/byteranges; boundary=" + boundary;
        r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
        return r;
    } catch (const std::exception&) {  // std::bad_alloc for a file larger than memory
        return text_response(500, "Could not read the file.");
    }
}

}  // namespace vt::shell
