#pragma once
// The path rules for archive entries unpacked into a staging folder. Pure functions on the
// standard library alone, so the fuzz target can compile this file by itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine {

// An entry's path as components, empty and "." ones dropped; or, for an absolute path or one
// with a ".." component, no components and the refusal text.
struct EntryPath {
    std::vector<std::string> parts;
    std::string refusal;  // empty when the path is accepted
};
EntryPath split_entry_path(std::string_view name);

// The refusal text for a symbolic link `depth` folders below the staging folder whose target
// is absolute or climbs above the staging folder, read component by component from the link's
// own folder; nothing when the target stays inside.
std::optional<std::string> link_target_refusal(std::string_view link_target, std::size_t depth);

}  // namespace vt::engine
