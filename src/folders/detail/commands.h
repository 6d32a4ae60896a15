#pragma once
// The folder commands, one group per file.

#include <string_view>
#include <vector>

#include "bridge/command_table.h"
#include "folders/folders.h"
#include "platform/dialogs.h"

namespace vt::folders::detail {

// folders_list, folder_pick, folder_forget, folder_allow_changes
void register_registry_commands(bridge::CommandTable& table, Env& env);
// folder_entries, folder_read_text, folder_read_bytes, folder_write, folder_mkdir,
// folder_rename, folder_remove, save_file
void register_file_commands(bridge::CommandTable& table, Env& env);
// folder_search, folder_songs
void register_search_commands(bridge::CommandTable& table, Env& env);

// Arguments of the commands that take one path.
struct PathArgs {
    std::string path;
    static constexpr auto fields() { return std::tuple(bridge::field("path", &PathArgs::path)); }
};

// The save dialog's filter for a suggested name: one filter, named after the extension (the
// text after the last ".") in upper case and listing it unchanged, when that extension is 1 to
// 5 characters long; none otherwise.
std::vector<platform::FileFilter> save_filters_for(std::string_view name);

}  // namespace vt::folders::detail
