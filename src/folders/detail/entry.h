#pragma once
// FolderEntry: one file or folder as the web app sees it.

#include <cstdint>
#include <string>

#include "core/json.h"

namespace vt::folders::detail {

struct FolderEntry {
    std::string path;  // display form
    std::string name;
    bool dir = false;
    std::uint64_t size = 0;      // 0 for a folder
    std::uint64_t modified = 0;  // milliseconds since 1970
};

inline json::value to_json(const FolderEntry& e) {
    json::object o;
    o.reserve(5);
    o["path"] = e.path;
    o["name"] = e.name;
    o["dir"] = e.dir;
    o["size"] = e.size;
    o["modified"] = e.modified;
    return o;
}

template <typename Range>
json::value to_json_array(const Range& entries) {
    json::array a;
    a.reserve(entries.size());
    for (const auto& e : entries) a.push_back(to_json(e));
    return a;
}

}  // namespace vt::folders::detail
