/*
 * Checks the media type picked for a path against a table of paths, covering letter case, folders,
 * dot-files and unknown extensions.
 */
#include "core/mime.h"

#include <gtest/gtest.h>

namespace vt::core {
namespace {

// Only the text after the last dot counts, so app.min.css is judged by css; x.htmlx and x.ht show
// that an extension must match whole, not by its beginning.
TEST(MimeTypeFor, ByLowerCasedExtensionOfTheLastComponent) {
    constexpr std::string_view kBinary = "application/octet-stream";
    const struct {
        std::string_view path;
        std::string_view type;
    } cases[] = {
        {"index.html", "text/html"},
        {"assets/App.JS", "text/javascript"},
        {"assets/app.min.css", "text/css"},
        {"/home/u/Song.Mp3", "audio/mpeg"},
        {"fonts/a.woff2", "font/woff2"},
        {"fonts/a.woff", "font/woff"},
        {"logo.svg", "image/svg+xml"},
        {"engine.wasm", "application/wasm"},
        {"a.map", "application/json"},
        {"clip.webm", "video/webm"},
        {"photo.JPEG", "image/jpeg"},
        {"Makefile", kBinary},
        {".png", kBinary},  // a dot-file, not an extension
        {"backup.tar.gz", kBinary},
        {"site.html/readme", kBinary},  // a folder's extension does not count
        {"trailing.", kBinary},
        {"", kBinary},
        {"x.htmlx", kBinary},
        {"x.ht", kBinary},
    };
    // A mismatch does not end the loop, so later rows are still checked; the streamed path tells
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace vt::core
