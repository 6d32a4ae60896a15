#pragma once
// The local-file URL scheme's portable side: which folders the page may read from, the URL form
// of a file, and the answer to one request, byte ranges included.
//
// The page addresses a file as "vellumtide-file://localhost/" + encodeURIComponent(absolute
// path). The path is resolved (links followed) before the scope test, so a link inside an
// allowed folder that points outside is refused.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web.h"
#include "shell/byte_ranges.h"

namespace vt::shell {

inline constexpr std::string_view kLocalFileScheme = "vellumtide-file";

// The folders the page may read from. Each allowed or forbidden folder covers itself and
// everything below it; a path is inside when an allowed folder covers it and no forbidden one
// does. A forbidden folder stays forbidden for the rest of the run, whatever is allowed later.
// Folders are canonicalised when added (links resolved as far as the folder exists). Safe to use
// from several threads.
class LocalScope {
public:
    void allow(const std::filesystem::path& folder);
    void forbid(const std::filesystem::path& folder);
    // `resolved` must be canonical (absolute, links resolved); a path with "." or ".."
    // components is never inside. Containment is by whole components: /home/u/Music2 is not
    // inside /home/u/Music.
    bool contains(const std::filesystem::path& resolved) const;

private:
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> allowed_;
    std::vector<std::filesystem::path> forbidden_;
};

// "vellumtide-file://localhost/" followed by the path's bytes encoded as encodeURIComponent
// does: A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay, every other byte becomes %XX (uppercase hex).
std::string local_file_url(const std::filesystem::path& path);

// The answer to one request. `url_path` is the URL's path ("/%2Fhome%2Fu%2Fa%20b.png");
// `origin` the request's Origin header, if it has one.
//   403  a request of a page of another origin than the app's (pages of the app send theirs
//        with every fetch; images and media send none)
//   400  the path is not a percent-encoded absolute path
//   403  outside the scope (after resolving links), not a regular file, or unreadable
//   404  no such file (when it would be inside the scope; otherwise 403)
//   405  a method other than GET and HEAD
//   200  the whole file; 206 one range, or several as multipart/byteranges; 416 none
//        satisfiable, with "Content-Range: bytes */<size>"
// Successful answers carry Content-Type, Content-Length and "Accept-Ranges: bytes". HEAD
// answers the headers of the whole file and no body. Every answer carries
// "Content-Security-Policy: sandbox" and "X-Content-Type-Options: nosniff": a file of a granted
// folder is shown, played or read, never run as a page that could read its neighbours.
//
// Nothing of the file is read here: the body is slices of the file held open in the answer,
// read as the answer is streamed out. The scope is tested again on where the opened file
// really is, so a link or folder swapped in after the first test cannot widen it. May block on
// the disk: call it off the UI thread. Safe to call from several threads at once.
core::WebResponse serve_local_file(const LocalScope& scope, std::string_view url_path,
                                   std::optional<std::string_view> range_header,
                                   std::string_view method = "GET",
                                   std::optional<std::string_view> origin = std::nullopt);

}  // namespace vt::shell
