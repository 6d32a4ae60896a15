#pragma once
// walk_folder: the one bounded, depth-first walk behind folder_search and folder_songs.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "folders/detail/entry.h"

namespace vt::folders::detail {

// At most this many entries are examined in one command call, across every folder walked.
inline constexpr std::size_t kMaxExamined = 40'000;

// Shared by every walk of one command call.
struct WalkState {
    std::size_t examined = 0;
    std::size_t limit = 0;  // the walk stops when `results` holds this many
    std::vector<FolderEntry> results;
};

// A test on an entry's name (UTF-8, invalid sequences replaced).
using NameMatcher = std::function<bool(std::string_view name)>;

// Walks `folder` depth first in listing order. Names beginning with "." and the excluded names
// (node_modules, $RECYCLE.BIN, System Volume Information, AppData, Library) are counted but
// neither entered nor matched; links are never followed, and are matched by name like files.
// Sizes and times come from the matched entry itself. A folder that cannot be listed adds
// nothing.
void walk_folder(const std::filesystem::path& folder, WalkState& state, const NameMatcher& matches);

}  // namespace vt::folders::detail
