#include <variant>

#include "core/http_client.h"
#include "updates/release.h"

namespace vt::updates {
namespace {

// A manifest is a few kilobytes; an answer past this is not one read whole.
constexpr std::size_t kManifestLimit = 1024 * 1024;
// A manifest moved elsewhere (a mirror, a content network) is followed, as far as common HTTP
// clients follow by default, but never from https to plain http.
constexpr int kRedirects = 10;
// A manifest is two small requests at most: a server that takes longer to connect, or stops
// sending for longer, is not answering.
constexpr auto kConnectLimit = std::chrono::seconds(30);

}  // namespace

ReleaseCheck verify_release(std::string_view version, std::span<const std::uint8_t> package,
                            const ManifestSources& sources, const ReleaseKeys& keys) {
    for (const std::string& origin : sources.origins) {
        core::http::Request request;
        request.url = origin + "/releases/desktop/" + url_form(version) + ".json";
        request.headers.emplace_back("accept", "application/json");
        request.ca_file = sources.ca_file;
        request.max_redirects = kRedirects;
        request.keep_https = true;
        request.connect_timeout = kConnectLimit;
        request.stall_limit = sources.stall_limit;
        auto answer = core::http::fetch(request, kManifestLimit);
        const auto* response = std::get_if<core::http::SmallResponse>(&answer);
        if (!response || response->head.status < 200 || response->head.status > 299) continue;
        return check_manifest(response->body, version, package, keys);
    }
    return {CheckResult::Missing, {}};
}

}  // namespace vt::updates
