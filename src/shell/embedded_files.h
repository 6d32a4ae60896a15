#pragma once
// The web app compiled into the program: every file of the web folder, Brotli-compressed at
// build time (cmake/EmbedWeb.cmake, tools/embed/embed_web.cpp). Nothing is read from the web
// folder at run time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt::shell {

struct EmbeddedFile {
    // Relative to the web folder, '/' separators, no leading slash: "index.html",
    // "assets/app.js". The bytes of the name on disk, unchanged.
    std::string_view path;
    const std::uint8_t* data;   // the Brotli stream
    std::size_t size;           // of the Brotli stream
    std::size_t original_size;  // of the file once decompressed
};

// Sorted by path, byte-wise (the order of std::string_view's comparison), no duplicates.
std::span<const EmbeddedFile> embedded_files();

}  // namespace vt::shell
