// The granted folders in folders.json and the access checks.

#include <system_error>

#include "core/os_error.h"
#include "core/paths.h"
#include "folders/detail/folders_json.h"
#include "folders/detail/messages.h"
#include "folders/detail/text.h"
#include "folders/folders.h"
#include "platform/folder_io.h"

namespace vt::folders {
namespace fs = std::filesystem;
using detail::kNotLetIn;
using detail::kNotThere;
using detail::kTurnOnChanges;

namespace {

constexpr std::string_view kFileName = "folders.json";
constexpr std::string_view kNextName = "folders.json.next";

// The canonical form of a path the web app sent, or nothing when it does not exist (or holds a
// NUL, which no file name can).
std::optional<fs::path> resolve(std::string_view path) {
    // The system calls behind canonical read a path only up to its first NUL, so a longer text
    // would be checked as its shorter front part.
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    // Links and ".." must be gone before any containment test, or a path could start inside a
    // granted folder and end outside it.
    fs::path resolved = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    return resolved;
}

// The first folder in list order (of those that resolve) that holds `resolved`.
const Folder* first_container(const FolderList& list, const fs::path& resolved) {
    // Each root is resolved afresh, so a granted folder that no longer exists is passed over. With
    // /a granted first and /a/b second, a file in /a/b is decided by /a.
    for (const Folder& folder : list) {
        const auto root = resolve(folder.path);
        if (root && core::is_within(*root, resolved)) return &folder;
    }
    return nullptr;
}

}  // namespace

FolderList load_folders(const fs::path& data_folder) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec) return {};
    auto text = platform::read_file(data_folder / kFileName);
    if (!text) return {};
    return detail::parse_folders_json(*text).value_or(FolderList{});
}

// Takes no lock itself: a caller that changes the list holds Env::list_lock from its load to this
// save, since all saves share the one folders.json.next.
core::Result<void> save_folders(const fs::path& data_folder, const FolderList& list) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec) return core::os_failure(ec);
    const std::string text = detail::write_folders_json(list);
    ec = platform::replace_file(
        data_folder / kFileName, data_folder / kNextName,
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (ec) return core::os_failure(ec);
    return {};
}

// Callers go on with the returned path, not the text they passed in, because only the resolved one
// was checked.
core::Result<fs::path> resolve_for_reading(const FolderList& list, std::string_view path) {
    auto resolved = resolve(path);
    if (!resolved) return core::fail(std::string(kNotThere));
    if (!first_container(list, *resolved)) return core::fail(std::string(kNotLetIn));
    return *resolved;
}

core::Result<fs::path> resolve_for_change(const FolderList& list, std::string_view path) {
    auto resolved = resolve(path);
    if (!resolved) return core::fail(std::string(kNotThere));
    // Points into `list`, and its flag alone decides: a later, nested grant that allows changes
    // does not override an earlier container that forbids them.
    const Folder* decider = first_container(list, *resolved);
    if (!decider) return core::fail(std::string(kNotLetIn));
    if (!decider->changes) return core::fail(std::string(kTurnOnChanges));
    return *resolved;
}

// `resolved` must already be canonical, since it is compared for equality with canonical roots.
bool is_granted_root(const FolderList& list, const fs::path& resolved) {
    for (const Folder& folder : list) {
        const auto root = resolve(folder.path);
        if (root && *root == resolved) return true;
    }
    return false;
}

std::string display_path(const fs::path& path) {
    return detail::utf8_lossy(path.native());
}

void admit_granted_folders(Env& env) {
    for (const Folder& folder : load_folders(env.data_folder)) {
        if (auto root = resolve(folder.path); root && env.allow_in_scope) env.allow_in_scope(*root);
    }
}

}  // namespace vt::folders
