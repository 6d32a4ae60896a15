// Browsing, reading and changing files inside the granted folders, and saving a copy anywhere
// the user chooses. Every command that takes a path works only on the resolved path its access
// check returned.

#include <algorithm>
#include <memory>

#include <boost/asio/post.hpp>

#include "core/os_error.h"
#include "folders/detail/commands.h"
#include "folders/detail/entry.h"
#include "folders/detail/messages.h"
#include "folders/detail/text.h"
#include "folders/folders.h"
#include "platform/folder_io.h"

namespace vt::folders::detail {
namespace {

namespace fs = std::filesystem;
using bridge::Answer;
using bridge::Call;
using core::Result;

// Both limits are tested on the metadata, before anything is read.
constexpr std::uint64_t kMaxTextBytes = 2'097'152;
// 25 x 1024 x 1024 bytes. The size test uses ">", so a file of exactly this size passes it.
constexpr std::uint64_t kMaxBytes = 26'214'400;

constexpr std::string_view kSaveTitle = "Save a copy";
// Has no dot, so save_filters_for gives it no filter.
constexpr std::string_view kDefaultSaveName = "Vellumtide export";

// A view, not a copy: the buffer must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> as_bytes(const bridge::Bytes& b) {
    return b;
}

// Lists one granted folder, without descending. Names starting with "." and entries whose metadata
// cannot be read are left out, so one unreadable entry does not fail the whole listing.
Result<Answer> folder_entries(Env& env, const std::string& path) {
    const FolderList list = load_folders(env.data_folder);
    auto folder = resolve_for_reading(list, path);
    if (!folder) return std::unexpected(folder.error());
    auto listing = platform::Listing::open(*folder);
    if (!listing) return core::os_failure(listing.error());

    // Keeps the sort key beside its entry, so each name is lowered once and not again at every
    // comparison.
    struct Keyed {
        FolderEntry entry;
        std::string key;  // the name in lower case
    };
    std::vector<Keyed> found;
    while (auto item = listing->next()) {
        if (item->name.starts_with('.')) continue;
        const auto stamp = listing->stamp(*item);
        if (!stamp) continue;  // an entry that cannot be read
        // A link to a folder is listed as what it is, a link, not as a folder.
        const bool dir = item->kind == platform::EntryKind::Folder;
        std::string name = utf8_lossy(item->name);
        // Must be computed before `name` is moved into the entry below. The path is built from the
        // raw item name, while `name` and the key come from the version with invalid UTF-8
        // replaced.
        std::string key = to_lower(name);
        found.push_back({FolderEntry{display_path(*folder / item->name), std::move(name), dir,
                                     dir ? 0 : stamp->size, stamp->modified},
                         std::move(key)});
    }
    // Folders come first, then names by lower-case key: b.txt, A.txt and a folder Zoo end up as
    // Zoo, A.txt, b.txt. Keys compare byte by byte, so "file10" precedes "file2". Names that
    // differ only in case keep their listing order.
    std::ranges::stable_sort(found, [](const Keyed& a, const Keyed& b) {
        if (a.entry.dir != b.entry.dir) return a.entry.dir;
        return a.key < b.key;
    });
    json::array out;
    out.reserve(found.size());
    for (const auto& k : found) out.push_back(to_json(k.entry));
    return json::value(std::move(out));
}

// Covers what the earlier metadata tests could not settle, such as a file that grew after its size
// was taken or something that is not a regular file. The caller passes its own size message,
// because the two reads have different limits.
Result<Answer> read_failure(std::error_code ec, std::string_view too_large) {
    if (ec == platform::ReadFault::too_large) return core::fail(std::string(too_large));
    if (ec == platform::ReadFault::not_a_file) return core::fail(std::string(kNotAFile));
    return core::os_failure(ec);
}

// The resolved file and its metadata (links followed), for the two reads.
Result<std::pair<fs::path, platform::Stamp>> file_to_read(Env& env, const std::string& path) {
    const FolderList list = load_folders(env.data_folder);
    auto file = resolve_for_reading(list, path);
    if (!file) return std::unexpected(file.error());
    // Takes the metadata of the resolved path, not of the text the caller sent, so the tests and
    // the later read concern the same path.
    auto stamp = platform::stamp_of(*file);
    if (!stamp) return core::os_failure(stamp.error());
    return std::pair{std::move(*file), *stamp};
}

Result<Answer> folder_read_text(Env& env, const std::string& path) {
    auto file = file_to_read(env, path);
    if (!file) return std::unexpected(file.error());
    if (file->second.folder) return core::fail(std::string(kIsAFolder));
    if (file->second.size > kMaxTextBytes) return core::fail(std::string(kTextTooLarge));
    // The limit is passed again because the file may have grown since its metadata was read.
    auto text = platform::read_file(file->first, kMaxTextBytes);
    if (!text) return read_failure(text.error(), kTextTooLarge);
    // A JSON string has to be valid UTF-8, so bad bytes are replaced. Each replacement takes three
    // bytes, so a lone FF byte becomes EF BF BD and the answer can be longer than the file.
    return json::value(json::string(utf8_lossy(*text)));
}

Result<Answer> folder_read_bytes(Env& env, const std::string& path) {
    auto file = file_to_read(env, path);
    if (!file) return std::unexpected(file.error());
    if (file->second.folder || file->second.size > kMaxBytes)
        return core::fail(std::string(kBytesTooLarge));
    auto bytes = platform::read_file_bytes(file->first, kMaxBytes);
    if (!bytes) return read_failure(bytes.error(), kBytesTooLarge);
    // Answers with raw bytes, not JSON, and moves them to avoid copying up to 25 MB.
    return std::move(*bytes);
}

// The content is the raw body, while the folder and the new name travel in the headers x-folder
// and x-file-name. Body, headers and name are checked before the folder list is loaded, so a
// malformed call is refused without consulting the grants.
Result<Answer> folder_write(Env& env, Call& call) {
    const bridge::RawBody* raw = call.raw();
    if (!raw) return core::fail(std::string(kNothingToWrite));
    const auto folder_text = header_text(*raw, "x-folder");
    if (!folder_text) return core::fail(std::string(kNoFolderGiven));
    auto name = check_entry_name(header_text(*raw, "x-file-name").value_or(""));
    if (!name) return std::unexpected(name.error());

    const FolderList list = load_folders(env.data_folder);
    auto folder = resolve_for_change(list, *folder_text);
    if (!folder) return std::unexpected(folder.error());
    // A granted path may lead to a file, so the kind is checked before a name is joined to it.
    // Unreadable metadata gets the same answer.
    const auto folder_stamp = platform::stamp_of(*folder);
    if (!folder_stamp || !folder_stamp->folder) return core::fail(std::string(kNotAFolder));

    const fs::path target = *folder / *name;
    // No separate test for a taken name is made beforehand; the creation itself reports it, which
    // leaves no gap between test and creation. Comparing with std::errc matches the condition,
    // whatever the platform's own error number.
    if (auto ec = platform::create_new_file(target, as_bytes(raw->bytes))) {
        if (ec == std::errc::file_exists) return core::fail(std::string(kFileThere));
        return core::os_failure(ec);
    }
    // Read back from the disk, so the answer carries the stored size and time.
    auto stamp = platform::stamp_of(target);
    if (!stamp) return core::os_failure(stamp.error());
    return to_json(FolderEntry{display_path(target), *name, false, stamp->size, stamp->modified});
}

// Arguments of the commands that name an entry beside a path.
struct NameArgs {
    // For folder_mkdir this is the parent of the new folder; for folder_rename it is the entry to
    // be renamed.
    std::string path;
    std::string name;
    static constexpr auto fields() {
        return std::tuple(bridge::field("path", &NameArgs::path),
                          bridge::field("name", &NameArgs::name));
    }
};

Result<Answer> folder_mkdir(Env& env, const NameArgs& args) {
    const FolderList list = load_folders(env.data_folder);
    auto name = check_entry_name(args.name);
    if (!name) return std::unexpected(name.error());
    auto parent = resolve_for_change(list, args.path);
    if (!parent) return std::unexpected(parent.error());

    const fs::path target = *parent / *name;
    if (auto ec = platform::make_folder(target)) {
        // The taken name may belong to a file or a folder, hence the more general message than in
        // folder_write.
        if (ec == std::errc::file_exists) return core::fail(std::string(kSomethingThere));
        return core::os_failure(ec);
    }
    auto stamp = platform::stamp_of(target);
    if (!stamp) return core::os_failure(stamp.error());
    return to_json(FolderEntry{display_path(target), *name, true, 0, stamp->modified});
}

// Changes the last part of a path and keeps its parent: /docs/a.txt with the name b.txt becomes
// /docs/b.txt. It cannot move an entry to another folder, because the name may not contain a
// separator.
Result<Answer> folder_rename(Env& env, const NameArgs& args) {
    const FolderList list = load_folders(env.data_folder);
    auto name = check_entry_name(args.name);
    if (!name) return std::unexpected(name.error());
    auto source = resolve_for_change(list, args.path);
    if (!source) return std::unexpected(source.error());
    // The grant list stores paths and is not rewritten here, so renaming a granted folder would
    // leave its grant pointing at the old name. The test uses the resolved path, so another
    // spelling of the root is compared in resolved form.
    if (is_granted_root(list, *source)) return core::fail(std::string(kRenameRoot));
    // A bare root such as "/" has no last part to replace.
    if (!source->has_relative_path()) return core::fail(std::string(kCannotRename));

    const fs::path target = source->parent_path() / *name;
    if (auto ec = platform::rename_new(*source, target)) {
        if (ec == std::errc::file_exists) return core::fail(std::string(kSomethingThere));
        return core::os_failure(ec);
    }
    auto stamp = platform::stamp_of(target);
    if (!stamp) return core::os_failure(stamp.error());
    return to_json(FolderEntry{display_path(target), *name, stamp->folder,
                               stamp->folder ? 0 : stamp->size, stamp->modified});
}

Result<Answer> folder_remove(Env& env, const std::string& path) {
    const FolderList list = load_folders(env.data_folder);
    auto target = resolve_for_change(list, path);
    if (!target) return std::unexpected(target.error());
    if (is_granted_root(list, *target)) return core::fail(std::string(kRemoveRoot));
    // Besides choosing the kind of removal, this reports a missing entry as an error; fs::remove
    // alone returns false for one without setting ec.
    auto stamp = platform::stamp_of(*target);
    if (!stamp) return core::os_failure(stamp.error());
    std::error_code ec;
    // Permanent; links inside a removed folder are removed, never followed.
    if (stamp->folder) {
        // There is no rollback: if this fails part way, what was already removed stays gone.
        fs::remove_all(*target, ec);
    } else {
        fs::remove(*target, ec);
    }
    if (ec) return core::os_failure(ec);
    return json::value(nullptr);
}

// Worker pool: shows the save dialog; the answer arrives on the UI thread and the write runs on
// the blocking pool.
void save_file(Env& env, Call call, bridge::Reply reply) {
    // Each branch from here on replies once and returns. The body is checked first, so a call
    // without one never opens a dialog.
    bridge::RawBody* raw = call.raw();
    if (!raw) return reply(core::fail(std::string(kNothingToSave)));
    if (!env.dialogs) return reply(core::fail(std::string(kNoDialogs)));

    const auto given = header_text(*raw, "x-file-name");
    std::string suggested =
        given && !trim_white_space(*given).empty() ? *given : std::string(kDefaultSaveName);
    // Worked out before `suggested` is moved into the dialog request.
    auto filters = save_filters_for(suggested);
    // This function returns while the dialog may still be open, so the bytes are moved out of the
    // call. The shared pointer lets both callbacks hold the same buffer without copying it.
    auto body = std::make_shared<bridge::Bytes>(std::move(raw->bytes));
    env.dialogs->save_file(
        platform::SaveDialog{std::string(kSaveTitle), std::move(suggested), std::move(filters)},
        [&env, body, reply](platform::DialogAnswer answer) {
            // An empty answer counts as success with null, not as a failure, and nothing is
            // written.
            if (!answer) return reply(json::value(nullptr));
            if (!answer->local) return reply(core::fail(std::string(platform::kNotALocalPath)));
            // Posted so that a slow disk does not hold up the UI thread. The path is copied into
            // the task because `answer` ends with this callback.
            boost::asio::post(env.runtime.blocking(), [path = *answer->local, body, reply] {
                if (auto ec = platform::write_file(path, as_bytes(*body)))
                    return reply(core::os_failure(ec));
                reply(json::value(json::string(display_path(path))));
            });
        });
}

}  // namespace

// "report.pdf" gives a filter PDF listing pdf, and "archive.tar.gz" gives GZ. "notes." has an
// empty extension and "a.markdown" one of 8 characters, so neither gets a filter. Length is
// counted in code points, so accented letters count once.
std::vector<platform::FileFilter> save_filters_for(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    const std::string_view extension = name.substr(dot + 1);
    const std::size_t length = count_code_points(extension);
    if (length < 1 || length > 5) return {};
    return {platform::FileFilter{to_upper(extension), {std::string(extension)}}};
}

// The handlers hold `env` by reference, so it must outlive the table.
void register_file_commands(bridge::CommandTable& table, Env& env) {
    // Each of them waits on the disk, so none runs on the UI thread.
    table.on_blocking<"folder_entries", PathArgs>(
        [&env](PathArgs& args) { return folder_entries(env, args.path); });
    table.on_blocking<"folder_read_text", PathArgs>(
        [&env](PathArgs& args) { return folder_read_text(env, args.path); });
    table.on_blocking<"folder_read_bytes", PathArgs>(
        [&env](PathArgs& args) { return folder_read_bytes(env, args.path); });
    // Takes the whole Call, since its input is in the raw body and headers and not in JSON
    // arguments.
    table.on_blocking<"folder_write">(
        [&env](bridge::NoArgs&, Call& call) { return folder_write(env, call); });
    table.on_blocking<"folder_mkdir", NameArgs>(
        [&env](NameArgs& args) { return folder_mkdir(env, args); });
    table.on_blocking<"folder_rename", NameArgs>(
        [&env](NameArgs& args) { return folder_rename(env, args); });
    table.on_blocking<"folder_remove", PathArgs>(
        [&env](PathArgs& args) { return folder_remove(env, args.path); });
    // Registered as a task with a Reply because the result comes only after the user has answered
    // the dialog; a blocking handler would have to return it at once.
    table.on_task<"save_file">([&env](Call call, bridge::Reply reply) {
        save_file(env, std::move(call), std::move(reply));
    });
}

}  // namespace vt::folders::detail
