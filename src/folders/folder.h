#pragma once
// One granted folder, as folders.json and every JSON result hold it.

#include <cstdint>
#include <string>
#include <vector>

namespace vt::folders {

// Fields in the order of folders.json and of every JSON result.
struct Folder {
    std::string path;         // the resolved location in display form: the folder's identity
    std::string name;         // its last component, or the whole display path for "/"
    std::uint64_t added = 0;  // milliseconds since 1970, when it was granted
    bool changes = false;     // whether the web app may write, create, rename and remove in it
    bool operator==(const Folder&) const = default;
};
using FolderList = std::vector<Folder>;

}  // namespace vt::folders
