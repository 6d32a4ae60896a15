#pragma once
// Folder access: the granted folders, the two access checks every file
// operation runs first, and the fourteen folder commands.
//
// There is no in-memory copy of the list: folders.json in the roaming data folder is the only
// state, read afresh by every operation that needs it and written back whole after a change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <functional>
#include <mutex>

#include "bridge/command_table.h"
#include "core/result.h"
#include "core/runtime.h"
#include "folders/folder.h"
#include "platform/dialogs.h"

namespace vt::folders {

// What the folder commands may reach.
struct Env {
    // The roaming data folder that holds folders.json.
    std::filesystem::path data_folder;
    core::Runtime& runtime;
    // The system's file dialogs: GTK's in the program, a fixed answer in the harness. Without
    // them folder_pick and save_file fail.
    platform::Dialogs* dialogs = nullptr;
    // The local-file scope the pages load pictures and media through: a granted folder is
    // allowed in it, a forgotten one forbidden. Any thread.
    std::function<void(const std::filesystem::path&)> allow_in_scope;
    std::function<void(const std::filesystem::path&)> forbid_in_scope;
    // Held across each load, change and save of folders.json (grant, forget, allow changes),
    // so that changes from different pages never interleave. Readers take no lock: the file is
    // replaced whole.
    std::mutex list_lock;
};

// Any thread. `data_folder` is the roaming data folder (Env::data_folder); it is created
// with its parents whenever folders.json's location is worked out.

// The list in folders.json, oldest grant first; empty on any problem (missing, unreadable or
// damaged file), never an error.
FolderList load_folders(const std::filesystem::path& data_folder);
// Writes the whole list through folders.json.next, flushed to disk, then moved over
// folders.json: a reader, or the next start after a crash, sees the old list or the new one.
// Fails with the operating-system error text.
core::Result<void> save_folders(const std::filesystem::path& data_folder, const FolderList& list);

// The resolved path (canonical: absolute, links followed, must exist) of `path` when it lies in
// a granted folder, or the message that says why not.
core::Result<std::filesystem::path> resolve_for_reading(const FolderList& list,
                                                        std::string_view path);
// As resolve_for_reading, and the first folder in list order that contains the path must allow
// changes.
core::Result<std::filesystem::path> resolve_for_change(const FolderList& list,
                                                       std::string_view path);
// Whether `resolved` is itself one of the granted folders (those that resolve).
bool is_granted_root(const FolderList& list, const std::filesystem::path& resolved);
// The text the web app sees for a path: its bytes as UTF-8, invalid sequences replaced by
// U+FFFD.
std::string display_path(const std::filesystem::path& path);

// Start-up (during the shell's setup): allows every granted folder that still resolves in the
// local-file scope; the others are passed over.
void admit_granted_folders(Env& env);

// Binds the fourteen folder commands. `env` outlives the table.
void register_commands(bridge::CommandTable& table, Env& env);

}  // namespace vt::folders
