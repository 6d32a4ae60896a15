// Searching every granted folder by name, and collecting the songs below one folder. Both run
// the one bounded walk, so that a huge tree cannot stall the UI thread.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "folders/detail/commands.h"
#include "folders/detail/text.h"
#include "folders/detail/walk.h"
#include "folders/folders.h"
#include "shell/context.h"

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

// The bridge declares `limit` as any number; only a non-negative whole one is a limit. The
// refusal uses the bridge's own words for a value out of range.
Result<std::optional<std::uint64_t>> search_limit(const Call& call) {
    const json::value& v = call.args.value("limit");
    if (v.is_null()) return std::nullopt;
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
    if (v.is_double() && v.get_double() >= 0 && std::trunc(v.get_double()) == v.get_double()) {
        const double d = v.get_double();
        return d >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(d);
    }
    std::string shown = json::serialize(v);
    if (v.is_double()) {
        char buffer[64];
        shown.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, v.get_double()).ptr);
        if (shown.find_first_of(".eEn") == std::string::npos) shown += ".0";
    }
    return core::fail("invalid args `limit` for command `folder_search`: invalid value: " +
                      std::string(v.is_double() ? "floating point `" : "integer `") + shown +
                      "`, expected u64");
}

Result<Answer> folder_search(Call& call) {
    const auto limit = search_limit(call);
    if (!limit) return std::unexpected(limit.error());
    const std::vector<std::string> words = split_white_space(to_lower(call.args.string("query")));
    if (words.empty()) return json::value(json::array());

    WalkState state;
    state.limit = *limit ? std::min<std::uint64_t>(**limit, kMaxSearchLimit) : kDefaultSearchLimit;
    const NameMatcher matches = [&words](std::string_view name) {
        const std::string lower = to_lower(name);
        return std::ranges::all_of(
            words, [&](const std::string& w) { return lower.find(w) != std::string::npos; });
    };
    // The folders as stored: only ever the granted folders are walked, so no access check.
    for (const Folder& folder : load_folders(call.context->dirs.config)) {
        if (folder.path.find('\0') != std::string::npos) continue;
        walk_folder(std::filesystem::path(folder.path), state, matches);
    }
    std::ranges::stable_sort(state.results, std::greater<>(), &FolderEntry::modified);
    return to_json_array(state.results);
}

bool is_audio_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string extension = to_lower(name.substr(dot + 1));
    return std::ranges::find(kAudioExtensions, extension) != kAudioExtensions.end();
}

Result<Answer> folder_songs(Call& call) {
    const FolderList list = load_folders(call.context->dirs.config);
    auto folder = resolve_for_reading(list, call.args.string("path"));
    if (!folder) return std::unexpected(folder.error());

    WalkState state;
    state.limit = kSongLimit;
    walk_folder(*folder, state, is_audio_name);

    struct Keyed {
        std::string key;  // the path in lower case
        FolderEntry* entry;
    };
    std::vector<Keyed> order;
    order.reserve(state.results.size());
    for (auto& e : state.results) order.push_back({to_lower(e.path), &e});
    std::ranges::stable_sort(order, std::less<>(), &Keyed::key);
    json::array out;
    out.reserve(order.size());
    for (const auto& k : order) out.push_back(to_json(*k.entry));
    return json::value(std::move(out));
}

}  // namespace

void register_search_commands(bridge::CommandTable& table) {
    table.on_ui("folder_search", folder_search);
    table.on_ui("folder_songs", folder_songs);
}

}  // namespace vt::folders::detail
