#pragma once
// Containment of one path in a folder, for the fences around what the page may reach.

#include <filesystem>

namespace vt::core {

// True when `path` is `folder` itself or lies below it, compared component by component:
// /home/u/Music2 is not within /home/u/Music. Purely lexical: both paths must already be in
// the same form (absolute and canonical for a fence); a trailing separator on `folder` is
// ignored. An empty folder holds nothing.
inline bool is_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
    if (folder.empty()) return false;
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end()) return true;  // "/a/b/" ends in ""
        if (p == path.end() || *f != *p) return false;
    }
    return true;
}

}  // namespace vt::core
