// model_download, model_list and model_remove.

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "engine/detail.h"
#include "engine/engine.h"
#include "engine/names.h"

namespace vt::engine::detail {
namespace {

constexpr std::string_view kNotAModel = "That is not a model file on Hugging Face.";
constexpr std::string_view kCameDownDifferent =
    "The model came down different from what Hugging Face lists for it, so it was not kept. "
    "Try again.";

bool same_digest(std::string_view given, std::string_view computed) {
    if (given.size() != computed.size()) return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(given[i]) != lower(computed[i])) return false;
    }
    return true;
}

}  // namespace

core::Result<json::value> model_download(Env& env, const std::string& repo, const std::string& file,
                                         const std::optional<std::string>& sha256,
                                         std::optional<std::uint64_t> size,
                                         const std::optional<std::string>& token,
                                         const bridge::Channel& progress) {
    if (!is_hub_repo(repo) || !is_hub_model_file(file)) return core::fail(std::string(kNotAModel));
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    const std::string name = local_model_name(repo, file);
    const fs::path final_path = *models / name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(final_path, ec))) return json::value(name);

    auto cancel = register_download(env.state, name);
    if (!cancel) return std::unexpected(cancel.error());
    DownloadKey registered(env.state, name);

    const fs::path part = *models / (name + ".part");
    const std::string url =
        env.settings.model_hub + "/" + repo + "/resolve/main/" + file + "?download=true";
    const std::string step = "Downloading " + file.substr(file.rfind('/') + 1);
    auto got = download_to_part(
        url, part, token, *cancel,
        [&](std::uint64_t done, std::uint64_t total) {
            send_progress(progress, done, size ? *size : total, step);
        },
        trust_of(env));
    if (!got) return std::unexpected(got.error());
    if ((size && got->length != *size) || (sha256 && !same_digest(*sha256, got->sha256))) {
        fs::remove(part, ec);
        return core::fail(std::string(kCameDownDifferent));
    }
    fs::rename(part, final_path, ec);
    if (ec) return core::os_failure(ec);
    return json::value(name);
}

core::Result<json::value> model_list(Env& env) {
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    std::error_code ec;
    fs::directory_iterator it(*models, ec);
    if (ec) return core::os_failure(ec);
    std::vector<std::pair<std::string, std::uint64_t>> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_local_model_name(name)) continue;
        std::error_code size_ec;
        const auto bytes = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        found.emplace_back(name, size_ec ? 0 : bytes);
    }
    if (ec) return core::os_failure(ec);
    std::sort(found.begin(), found.end());
    json::array out;
    for (auto& [name, bytes] : found) {
        json::object entry;
        entry["name"] = name;
        entry["size"] = bytes;
        out.push_back(std::move(entry));
    }
    return out;
}

core::Result<json::value> model_remove(Env& env, const std::string& name) {
    if (!is_local_model_name(name)) return core::fail("No such model.");
    if (auto running = running_server(env); running && running->model == name) stop_server(env);
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    std::error_code ec;
    fs::remove(*models / (name + ".part"), ec);
    if (!fs::remove(*models / name, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return core::os_failure(ec);
    }
    return json::value(nullptr);
}

}  // namespace vt::engine::detail
