/*
 * Settles, before any engine archive is fetched, the name, size and SHA-256 each one must have.
 * resolve_archives takes known facts first and otherwise reads the release document, at most once
 * per call. pick_release_asset finds the matching asset in it, and facts_of_asset accepts that
 * asset only with a usable size and digest. An archive that cannot be settled fails the whole
 * call, so the caller gets either a full list in catalogue order or an error.
 */
#include "engine/detail/release_assets.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "core/app_info.h"
#include "core/http_client.h"
#include "core/json.h"
#include "engine/detail/common.h"

namespace vt::engine::detail {
namespace {

// The release document lists a few dozen assets and the release notes: tens of kilobytes.
constexpr std::size_t kDocumentLimit = 4 * 1024 * 1024;
constexpr std::chrono::milliseconds kConnectLimit{20000};
constexpr std::chrono::milliseconds kReleaseDetailsLimit{60000};
constexpr int kMaxRedirects = 10;

// Both the suffixes without_packing strips and the ones pick_release_asset tries in their place.
constexpr std::string_view kPackings[] = {".tar.gz", ".zip"};

const std::string kUnknownForm =
    "The engine's release details came in a form Vellumtide does not know, so nothing was "
    "downloaded.";

// "x.tar.gz" and "x.zip" both give "x"; a name with neither ending comes back whole. The result is
// a view into `file`.
std::string_view without_packing(std::string_view file) {
    for (const auto packing : kPackings) {
        if (file.ends_with(packing)) return file.substr(0, file.size() - packing.size());
    }
    return file;
}

// True for an empty text as well, so the caller checks the length itself.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The asset objects whose name is `name`.
std::vector<const json::object*> named(const json::array& assets, std::string_view name) {
    std::vector<const json::object*> found;
    for (const auto& asset : assets) {
        const auto* value = asset.as_object().if_contains("name");
        if (value->as_string() == name) found.push_back(&asset.as_object());
    }
    return found;
}

// Whether every asset is an object with a text name (what named() relies on).
bool well_formed(const json::array& assets) {
    return std::all_of(assets.begin(), assets.end(), [](const json::value& asset) {
        if (!asset.is_object()) return false;
        const auto* name = asset.as_object().if_contains("name");
        return name && name->is_string();
    });
}

// `name` is the name the asset was found under, and it travels on in the result, since the
// download address is built from it.
core::Result<ResolvedArchive> facts_of_asset(const json::object& asset, std::string name) {
    ResolvedArchive out{std::move(name), 0, {}};
    const json::value* size = asset.if_contains("size");
    if (size && size->is_int64() && size->as_int64() > 0)
        out.size = std::uint64_t(size->as_int64());
    // The parser may hold a whole number as signed or unsigned, so both are read. A missing,
    // negative, zero or non-integer size leaves out.size at 0 and is refused below.
    if (size && size->is_uint64() && size->as_uint64() > 0) out.size = size->as_uint64();
    if (out.size == 0)
        return core::fail("The engine's release lists no size for " + out.file +
                          ", so it was not downloaded.");
    const json::value* digest = asset.if_contains("digest");
    if (!digest || !digest->is_string() || digest->as_string().empty())
        return core::fail("The engine's release lists no checksum for " + out.file +
                          ", so it was not downloaded.");
    const std::string_view text = digest->as_string();
    constexpr std::string_view kPrefix = "sha256:";
    // The prefix has 7 characters, so a good text has exactly 71. The prefix test comes first,
    // which keeps the substr within range. Upper-case digits are refused because
    // run_engine_install compares digests character for character.
    if (!text.starts_with(kPrefix) || text.size() != kPrefix.size() + 64 ||
        !is_lower_hex(text.substr(kPrefix.size())))
        return core::fail("The engine's release lists a checksum for " + out.file +
                          " that is not a SHA-256, so it was not downloaded.");
    out.sha256 = std::string(text.substr(kPrefix.size()));
    return out;
}

}  // namespace

// Looks for `file` itself first, then for the same build under another packing. If "e.zip" is
// asked for and only "e.tar.gz" is listed, the result carries the name "e.tar.gz". It chooses only
// when there is exactly one match.
core::Result<ResolvedArchive> pick_release_asset(std::string_view document, std::string_view file) {
    std::error_code ec;
    const json::value root = json::parse(json::string_view(document.data(), document.size()), ec);
    if (ec || !root.is_object()) return core::fail(kUnknownForm);
    const json::value* tag = root.as_object().if_contains("tag_name");
    const json::value* assets = root.as_object().if_contains("assets");
    // The tag must be the pinned one, so that another release's files are not taken for this
    // build. well_formed has to pass before named() is called, which reads each name without
    // checking it.
    if (!tag || !tag->is_string() || tag->as_string() != kEngineTag || !assets ||
        !assets->is_array() || !well_formed(assets->as_array()))
        return core::fail(kUnknownForm);
    const json::array& list = assets->as_array();

    // Two assets with the very same name skip the search below and end in the "more than one file"
    // answer.
    auto exact = named(list, file);
    if (exact.size() == 1) return facts_of_asset(*exact.front(), std::string(file));
    const std::string_view build = without_packing(file);
    std::vector<std::pair<const json::object*, std::string>> candidates;
    if (exact.empty()) {
        // The packing asked for is tried again here too, but it adds nothing, as `exact` is empty.
        for (const auto packing : kPackings) {
            const std::string name = std::string(build) + std::string(packing);
            for (const auto* asset : named(list, name)) candidates.emplace_back(asset, name);
        }
        if (candidates.size() == 1)
            return facts_of_asset(*candidates.front().first, candidates.front().second);
    }
    if (exact.empty() && candidates.empty())
        return core::fail("The engine's release does not list " + std::string(file) +
                          ", so it was not downloaded.");
    // Reached with several exact matches or several packings of one build. Nothing tells which is
    // meant, so none is chosen.
    return core::fail("The engine's release lists more than one file for " + std::string(build) +
                      ", so none was downloaded.");
}

std::string release_details_url(std::string_view api_origin) {
    return std::string(api_origin) + "/repos/ggml-org/llama.cpp/releases/tags/" +
           std::string(kEngineTag);
}

// Must run before the download starts: run_engine_install adds up these sizes for its progress
// total and checks each finished file against them.
core::Result<std::vector<ResolvedArchive>> resolve_archives(const Env& env,
                                                            const EngineBuild& build,
                                                            const core::CancelWatch& cancel) {
    std::optional<std::string> document;  // read at the first archive that needs it
    std::vector<ResolvedArchive> out;
    for (const auto& archive : build.archives) {
        // When every archive is known this way, no request is made at all.
        if (const ArchiveFacts pinned = facts_of(env, archive); pinned.known()) {
            out.push_back({std::string(archive.file), pinned.size, pinned.sha256});
            continue;
        }
        if (!document) {
            core::http::Request request;
            request.url = release_details_url(env.settings.api_origin);
            request.user_agent = std::string(core::kUserAgent);
            request.headers.emplace_back("Accept", "application/vnd.github+json");
            request.connect_timeout = kConnectLimit;
            request.total_timeout = kReleaseDetailsLimit;
            request.max_redirects = kMaxRedirects;
            request.ca_file = env.settings.ca_file;
            auto answer = core::http::fetch(request, kDocumentLimit, cancel);
            // Asked before the answer is looked at, so a cancelled request ends as cancelled and
            // not as a network failure.
            if (cancel.fired()) return core::fail(std::string(kCancelled));
            if (const auto* failed = std::get_if<core::http::SmallFailure>(&answer)) {
                std::string_view why = failed->description;
                // The sentence below adds its own full stop: "Timed out." would otherwise end in
                // two.
                if (why.ends_with('.')) why.remove_suffix(1);
                return core::fail("The engine's release details could not be read: " +
                                  std::string(why) + ". Nothing was downloaded.");
            }
            auto& response = std::get<core::http::SmallResponse>(answer);
            const int status = response.head.status;
            // Any other status comes with a body that is not the release document, so it is
            // reported by its code and not parsed.
            if (status < 200 || status > 299)
                return core::fail("The engine's release details could not be read (" +
                                  std::to_string(status) + " " + core::http::reason_phrase(status) +
                                  "). Nothing was downloaded.");
            // Kept for the remaining archives of this build, which are looked up in the same text.
            document = std::move(response.body);
        }
        auto picked = pick_release_asset(*document, archive.file);
        // One archive that cannot be settled drops those already resolved, since a build needs all
        // of its archives.
        if (!picked) return std::unexpected(picked.error());
        out.push_back(std::move(*picked));
    }
    return out;
}

}  // namespace vt::engine::detail
