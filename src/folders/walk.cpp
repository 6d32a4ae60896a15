// The bounded walk shared by folder_search and folder_songs.

#include <array>

#include "folders/detail/text.h"
#include "folders/detail/walk.h"
#include "folders/folders.h"
#include "platform/folder_io.h"

namespace vt::folders::detail {
namespace {

constexpr std::array<std::string_view, 5> kExcluded = {
    "node_modules", "$RECYCLE.BIN", "System Volume Information", "AppData", "Library"};

// Names are compared exactly, case included, and files are skipped as well as folders.
bool skipped(std::string_view name) {
    if (name.starts_with('.')) return true;
    for (auto excluded : kExcluded)
        if (name == excluded) return true;
    return false;
}

// Skipped entries count as examined too, so a tree with few matches still ends the walk.
bool exhausted(const WalkState& state) {
    return state.examined >= kMaxExamined || state.results.size() >= state.limit;
}

}  // namespace

// Recurses with the same state, so the counts span all levels. A folder that cannot be opened adds
// nothing and stops nothing.
void walk_folder(const std::filesystem::path& folder, WalkState& state,
                 const NameMatcher& matches) {
    auto listing = platform::Listing::open(folder);
    if (!listing) return;
    while (auto entry = listing->next()) {
        // Tested before each entry: once a nested call stops at a limit, every caller stops at its
        // next entry.
        if (exhausted(state)) return;
        ++state.examined;
        if (skipped(entry->name)) continue;
        if (entry->kind == platform::EntryKind::Folder) {
            walk_folder(folder / entry->name, state, matches);
            continue;
        }
        // The lossy text is for matching and display; paths are joined from the raw name, which
        // still opens the file.
        const std::string name = utf8_lossy(entry->name);
        if (!matches(name)) continue;
        const auto stamp = listing->stamp(*entry);
        if (!stamp) continue;  // gone since it was listed
        state.results.push_back(FolderEntry{display_path(folder / entry->name), name, false,
                                            stamp->size, stamp->modified});
    }
}

}  // namespace vt::folders::detail
