#include "core/mime.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vt::core {
namespace {

constexpr std::string_view kDefault = "application/octet-stream";

using Entry = std::pair<std::string_view, std::string_view>;

// Sorted by extension for the binary search below.
// clang-format off
constexpr Entry kTypes[] = {
    {"aac", "audio/aac"},
    {"avif", "image/avif"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
};
// clang-format on

static_assert(std::ranges::is_sorted(kTypes, {}, &Entry::first));

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return kDefault;
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 8) return kDefault;
    std::string lower(ext);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    const auto it = std::ranges::lower_bound(kTypes, std::string_view(lower), {}, &Entry::first);
    if (it == std::ranges::end(kTypes) || it->first != lower) return kDefault;
    return it->second;
}

}  // namespace vt::core
