// Granting, listing, forgetting and flagging folders.
//
// Every change is a whole-list load, modify and save under the environment's list lock. They run
// on the blocking pool (each saves with fsync), the picker's answer too.

#include <algorithm>
#include <chrono>

#include <boost/asio/post.hpp>

#include "core/os_error.h"
#include "folders/detail/commands.h"
#include "folders/detail/messages.h"
#include "folders/detail/text.h"
#include "folders/folders.h"

namespace vt::folders::detail {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::Call;
using core::Result;

constexpr std::string_view kPickTitle = "Let Vellumtide into a folder";
// A path that is not UTF-8 could not be written to folders.json as it is, and its display form
// would never resolve back to the folder.
constexpr std::string_view kPathNotText =
    "That folder\u2019s location is not valid text, so Vellumtide cannot let it in. Rename it "
    "and try again.";

json::value to_json(const Folder& f) {
    json::object o;
    o.reserve(4);
    o["path"] = f.path;
    o["name"] = f.name;
    o["added"] = f.added;
    o["changes"] = f.changes;
    return o;
}

std::uint64_t now_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Blocking pool: the picker's answer becomes a granted folder at the end of the list.
Result<json::value> grant_picked(Env& env, platform::DialogAnswer answer) {
    if (!answer) return json::value(nullptr);
    if (!answer->local) return core::fail(std::string(platform::kNotALocalPath));
    std::error_code ec;
    const fs::path resolved = fs::canonical(*answer->local, ec);
    if (ec) return core::os_failure(ec);
    if (!is_valid_utf8(resolved.native())) return core::fail(std::string(kPathNotText));

    Folder folder;
    folder.path = display_path(resolved);
    folder.name = resolved.has_filename() ? display_path(resolved.filename()) : folder.path;
    folder.added = now_millis();
    folder.changes = false;

    std::lock_guard guard(env.list_lock);
    FolderList list = load_folders(env.data_folder);
    std::erase_if(list, [&](const Folder& f) { return f.path == folder.path; });
    list.push_back(folder);
    if (auto saved = save_folders(env.data_folder, list); !saved)
        return std::unexpected(saved.error());
    if (env.allow_in_scope) env.allow_in_scope(resolved);
    return to_json(folder);
}

Result<json::value> folders_list(Env& env) {
    json::array out;
    for (const Folder& f : load_folders(env.data_folder)) out.push_back(to_json(f));
    return json::value(std::move(out));
}

Result<json::value> folder_forget(Env& env, const std::string& path) {
    {
        std::lock_guard guard(env.list_lock);
        FolderList list = load_folders(env.data_folder);
        std::erase_if(list, [&](const Folder& f) { return f.path == path; });
        if (auto saved = save_folders(env.data_folder, list); !saved)
            return std::unexpected(saved.error());
    }
    // Whether or not it was listed: a path the page may have loaded from stops loading now.
    if (env.forbid_in_scope) env.forbid_in_scope(fs::path(path));
    return json::value(nullptr);
}

struct AllowArgs {
    std::string path;
    bool on = false;
    static constexpr auto fields() {
        return std::tuple(bridge::field("path", &AllowArgs::path),
                          bridge::field("on", &AllowArgs::on));
    }
};

Result<json::value> folder_allow_changes(Env& env, const AllowArgs& args) {
    std::lock_guard guard(env.list_lock);
    FolderList list = load_folders(env.data_folder);
    auto it = std::ranges::find(list, args.path, &Folder::path);
    if (it == list.end()) return core::fail(std::string(kFolderNotLetIn));
    it->changes = args.on;
    if (auto saved = save_folders(env.data_folder, list); !saved)
        return std::unexpected(saved.error());
    return json::value(nullptr);
}

}  // namespace

void register_registry_commands(bridge::CommandTable& table, Env& env) {
    table.on_blocking<"folders_list">([&env] { return folders_list(env); });
    table.on_blocking<"folder_forget", PathArgs>(
        [&env](PathArgs& args) { return folder_forget(env, args.path); });
    table.on_blocking<"folder_allow_changes", AllowArgs>(
        [&env](AllowArgs& args) { return folder_allow_changes(env, args); });
    table.on_task<"folder_pick">([&env](Call, bridge::Reply reply) {
        if (!env.dialogs) return reply(core::fail(std::string(kNoDialogs)));
        env.dialogs->pick_folder(platform::FolderDialog{std::string(kPickTitle)},
                                 [&env, reply](platform::DialogAnswer answer) {
                                     // The answer arrives on the UI thread; saving the list waits
                                     // on the disk.
                                     boost::asio::post(
                                         env.runtime.blocking(),
                                         [&env, reply, answer = std::move(answer)] {
                                             auto granted = grant_picked(env, answer);
                                             if (!granted)
                                                 return reply(std::unexpected(granted.error()));
                                             reply(Answer(std::move(*granted)));
                                         });
                                 });
    });
}

}  // namespace vt::folders::detail
