/*
 * Pushes a single path or a whole tree to disk with fsync; sync_tree calls sync_path for each
 * entry below the root, then for the root itself, stopping at the first failure.
 */
#include "platform/durable.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "core/os_error.h"

namespace vt::platform {
namespace fs = std::filesystem;

core::Result<void> sync_path(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return core::os_failure(errno);
    const int synced = ::fsync(fd);
    // Kept before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (synced != 0) return core::os_failure(error);
    return {};
}

core::Result<void> sync_tree(const fs::path& root, const std::function<void()>& after_each) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec)) continue;  // a link's own entry is synced with its folder
        if (auto synced = sync_path(it->path()); !synced) return synced;
        if (after_each) after_each();
    }
    // A failed listing also ends the loop, so a partial walk is reported here.
    if (ec) return core::os_failure(ec);
    return sync_path(root);
}

}  // namespace vt::platform
