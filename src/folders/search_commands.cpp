// Searching every granted folder by name, and collecting the songs below one folder. Both run
// the one bounded walk, on the blocking pool.

#include <algorithm>
#include <array>

#include "folders/detail/commands.h"
#include "folders/detail/text.h"
#include "folders/detail/walk.h"
#include "folders/folders.h"

namespace vt::folders::detail {
namespace {

using bridge::Answer;
using bridge::Call;
using core::Result;

constexpr std::size_t kDefaultSearchLimit = 40;
constexpr std::size_t kMaxSearchLimit = 200;
constexpr std::size_t kSongLimit = 5000;

constexpr std::array<std::string_view, 9> kAudioExtensions = {"mp3", "m4a",  "aac", "flac", "wav",
                                                              "ogg", "opus", "wma", "aiff"};

struct SearchArgs {
    std::string query;
    std::optional<bridge::Whole> limit;
    static constexpr auto fields() {
        return std::tuple(bridge::field("query", &SearchArgs::query),
                          bridge::field("limit", &SearchArgs::limit));
    }
};

Result<Answer> folder_search(Env& env, const SearchArgs& args) {
    const std::vector<std::string> words = split_white_space(to_lower(args.query));
    // Without words the matcher below would accept every name, so a blank query answers an empty
    // list.
    if (words.empty()) return json::value(json::array());

    WalkState state;
    // A limit of 500 becomes 200, and 0 stays 0, which ends the walk before its first entry is
    // examined.
    state.limit = args.limit ? std::min<std::uint64_t>(args.limit->value, kMaxSearchLimit)
                             : kDefaultSearchLimit;
    // Every word must occur somewhere in the name, in any order: "blue car" finds "Carla
    // Blue.txt".
    const NameMatcher matches = [&words](std::string_view name) {
        const std::string lower = to_lower(name);
        return std::ranges::all_of(
            words, [&](const std::string& w) { return lower.find(w) != std::string::npos; });
    };
    // The folders as stored: only ever the granted folders are walked, so no access check.
    for (const Folder& folder : load_folders(env.data_folder)) {
        if (folder.path.find('\0') != std::string::npos) continue;
        // One state serves all the folders, so the limits cover the whole search and earlier
        // grants use them up first.
        walk_folder(std::filesystem::path(folder.path), state, matches);
    }
    // The walk has already stopped at the limit, so this orders the matches it found by
    // modification, highest first; it does not pick the newest on disk.
    std::ranges::stable_sort(state.results, std::greater<>(), &FolderEntry::modified);
    return to_json_array(state.results);
}

// Only the part after the last dot counts: "live.v2.MP3" is audio, while "mp3" and "song." are
// not.
bool is_audio_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = to_lower(name.substr(dot + 1));
    return std::ranges::find(kAudioExtensions, extension) != kAudioExtensions.end();
}

Result<Answer> folder_songs(Env& env, const std::string& path) {
    const FolderList list = load_folders(env.data_folder);
    // The path comes from the page here, unlike in folder_search, so it has to pass the access
    // check, and the walk starts from the resolved form.
    auto folder = resolve_for_reading(list, path);
    if (!folder) return std::unexpected(folder.error());

    WalkState state;
    state.limit = kSongLimit;
    walk_folder(*folder, state, is_audio_name);

    // Pairs each entry with its lower-case path, so the key is made once instead of at every
    // comparison. The pointers stay valid because state.results no longer grows.
    struct Keyed {
        std::string key;  // the path in lower case
        FolderEntry* entry;
    };
    std::vector<Keyed> order;
    order.reserve(state.results.size());
    for (auto& e : state.results) order.push_back({to_lower(e.path), &e});
    // Paths that differ only in case have equal keys and keep the order of the walk.
    std::ranges::stable_sort(order, std::less<>(), &Keyed::key);
    json::array out;
    out.reserve(order.size());
    for (const auto& k : order) out.push_back(to_json(*k.entry));
    return json::value(std::move(out));
}

}  // namespace

// The handlers hold `env` by reference, so it must outlive the table.
void register_search_commands(bridge::CommandTable& table, Env& env) {
    table.on_blocking<"folder_search", SearchArgs>(
        [&env](SearchArgs& args) { return folder_search(env, args); });
    table.on_blocking<"folder_songs", PathArgs>(
        [&env](PathArgs& args) { return folder_songs(env, args.path); });
}

}  // namespace vt::folders::detail
