// Granting, listing, forgetting and flagging folders.
//
// Every change is a whole-list load, modify and save. Each of them runs on the UI thread (the
// picker's answer arrives there too), so changes never interleave and no lock is needed.

#include <algorithm>
#include <chrono>

#include "core/os_error.h"
#include "folders/detail/commands.h"
#include "folders/detail/messages.h"
#include "folders/folders.h"
#include "shell/context.h"

namespace vt::folders::detail {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::Call;
using core::Result;

constexpr std::string_view kPickTitle = "Let Vellumtide into a folder";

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

// UI thread: the picker's answer becomes a granted folder at the end of the list.
Result<Answer> grant_picked(AppContext& context, platform::DialogAnswer answer) {
    if (!answer) return json::value(nullptr);
    if (!answer->local) return core::fail(std::string(platform::kNotALocalPath));
    std::error_code ec;
    const fs::path resolved = fs::canonical(*answer->local, ec);
    if (ec) return core::os_failure(ec);

    Folder folder;
    folder.path = display_path(resolved);
    folder.name = resolved.has_filename() ? display_path(resolved.filename()) : folder.path;
    folder.added = now_millis();
    folder.changes = false;

    FolderList list = load_folders(context.dirs.config);
    std::erase_if(list, [&](const Folder& f) { return f.path == folder.path; });
    list.push_back(folder);
    if (auto saved = save_folders(context.dirs.config, list); !saved)
        return std::unexpected(saved.error());
    context.scope.allow(resolved);
    return to_json(folder);
}

Result<Answer> folders_list(Call& call) {
    json::array out;
    for (const Folder& f : load_folders(call.context->dirs.config)) out.push_back(to_json(f));
    return json::value(std::move(out));
}

Result<Answer> folder_forget(Call& call) {
    const std::string path = call.args.string("path");
    FolderList list = load_folders(call.context->dirs.config);
    std::erase_if(list, [&](const Folder& f) { return f.path == path; });
    if (auto saved = save_folders(call.context->dirs.config, list); !saved)
        return std::unexpected(saved.error());
    // Whether or not it was listed: a path the page may have loaded from stops loading now.
    call.context->scope.forbid(fs::path(path));
    return json::value(nullptr);
}

Result<Answer> folder_allow_changes(Call& call) {
    const std::string path = call.args.string("path");
    const bool on = call.args.boolean("on");
    FolderList list = load_folders(call.context->dirs.config);
    auto it = std::ranges::find(list, path, &Folder::path);
    if (it == list.end()) return core::fail(std::string(kFolderNotLetIn));
    it->changes = on;
    if (auto saved = save_folders(call.context->dirs.config, list); !saved)
        return std::unexpected(saved.error());
    return json::value(nullptr);
}

}  // namespace

void register_registry_commands(bridge::CommandTable& table) {
    table.on_ui("folders_list", folders_list);
    table.on_ui("folder_forget", folder_forget);
    table.on_ui("folder_allow_changes", folder_allow_changes);
    table.on_task("folder_pick", [](Call call, bridge::Reply reply) {
        AppContext* context = call.context;
        if (!context->dialogs) return reply(core::fail(std::string(kNoDialogs)));
        context->dialogs->pick_folder(platform::FolderDialog{std::string(kPickTitle)},
                                      [context, reply](platform::DialogAnswer answer) {
                                          reply(grant_picked(*context, std::move(answer)));
                                      });
    });
}

}  // namespace vt::folders::detail
