#pragma once
// Making written files last: what is synced here is on the disk, not only in the page cache,
// before the caller goes on (a power cut after an install must not leave empty files behind a
// link that already names them).

#include <filesystem>
#include <functional>

#include "core/result.h"

namespace vt::platform {

// Syncs one file or folder (a folder's entries: names made, renamed or removed in it).
core::Result<void> sync_path(const std::filesystem::path& path);

// Syncs every file and folder under `root` (links are not followed), then `root` itself.
// `after_each`, when set, is called after each one.
core::Result<void> sync_tree(const std::filesystem::path& root,
                             const std::function<void()>& after_each = {});

}  // namespace vt::platform
