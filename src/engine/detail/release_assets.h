#pragma once
// The engine's archives as the code host publishes them. Where the catalogue (or the tests'
// seam) pins no digest for an archive, its size and SHA-256 come from the release's details on
// the code host's REST API, and so may its file name: the code host's Linux builds have been
// packed both as .tar.gz and as .zip.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_signal.h"
#include "core/result.h"
#include "engine/detail/catalogue.h"
#include "engine/engine.h"

namespace vt::engine::detail {

// One archive as it is downloaded and checked.
struct ResolvedArchive {
    std::string file;  // the name on the code host, which may differ from the catalogue's
    std::uint64_t size = 0;
    std::string sha256;  // 64 lowercase hexadecimal characters
};

// Picks the asset for the catalogue's `file` out of a release document (the JSON text of the
// release-by-tag answer): the asset of that very name, or else the one asset of the same build
// packed the other way (.tar.gz or .zip). Refuses, in the product's words, a document that is
// not a release of kEngineTag, a missing or doubtful asset, and a missing size or digest. Pure.
core::Result<ResolvedArchive> pick_release_asset(std::string_view document, std::string_view file);

// The archives of `build` in download order. Each one with a pinned digest is taken as pinned;
// the release's details are read (once) only when one has none. Blocks on the network for up
// to a minute: call it on the installation's own thread, never on the UI thread or a worker.
// `cancel` ends the read; the caller then answers "Cancelled.".
core::Result<std::vector<ResolvedArchive>> resolve_archives(const Env& env,
                                                            const EngineBuild& build,
                                                            const core::CancelWatch& cancel);

// The address of the release-by-tag document under an API origin.
std::string release_details_url(std::string_view api_origin);

}  // namespace vt::engine::detail
