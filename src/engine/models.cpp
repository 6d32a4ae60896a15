// model_download, model_list and model_remove.

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "core/text.h"
#include "engine/detail/common.h"
#include "engine/detail/names.h"
#include "engine/engine.h"

namespace vt::engine::detail {
namespace {

constexpr std::string_view kNotAModel = "That is not a model file on Hugging Face.";
constexpr std::string_view kBadToken =
    "That Hugging Face token holds characters no token has. Copy it again from your Hugging "
    "Face settings.";
constexpr std::string_view kCameDownDifferent =
    "The model came down different from what Hugging Face lists for it, so it was not kept. "
    "Try again.";

}  // namespace

// The names are checked before they become part of a path and a URL, and the download is then
// claimed under its local name: repo "org/m" with file "q/x.gguf" claims "org__m__q__x.gguf". A
// result without a registration tells run_model_download that there is nothing to fetch.
core::Result<ModelDownload> begin_model_download(Env& env, const std::string& repo,
                                                 const std::string& file,
                                                 const std::optional<std::string>& token) {
    if (!is_hub_repo(repo) || !is_hub_model_file(file)) return core::fail(std::string(kNotAModel));
    if (token && !is_token_text(*token)) return core::fail(std::string(kBadToken));
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    ModelDownload download{local_model_name(repo, file), *models, std::nullopt};
    std::error_code ec;
    // symlink_status looks at the entry itself, so even a link whose target is gone counts as
    // present. Size and digest are not read again here: run_model_download gives a file this name
    // only after its checks.
    if (fs::exists(fs::symlink_status(download.models / download.name, ec))) return download;
    auto registered = register_download(env.state, download.name);
    if (!registered) return std::unexpected(registered.error());
    download.registration.emplace(std::move(*registered));
    return download;
}

// Fetches into "<name>.part", checks the result and only then renames it, so the final name does
// not show a half-written model. `size` and `sha256` are each compared only when the caller gave
// them.
core::Result<json::value> run_model_download(Env& env, const ModelDownload& download,
                                             const std::string& repo, const std::string& file,
                                             const std::optional<std::string>& sha256,
                                             std::optional<std::uint64_t> size,
                                             const std::optional<std::string>& token,
                                             const bridge::Channel& progress) {
    if (!download.registration) return json::value(download.name);  // already on disk
    // A cancelled download of the same model may still be writing its last block to the
    // partial file this one resumes.
    if (!download.registration->wait_for_previous()) return core::fail(std::string(kCancelled));
    const fs::path final_path = download.models / download.name;
    const fs::path part = download.models / (download.name + ".part");
    const std::string url =
        env.settings.model_hub + "/" + repo + "/resolve/main/" + file + "?download=true";
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name;
    // "q/x.gguf" gives "x.gguf".
    const std::string step = "Downloading " + file.substr(file.rfind('/') + 1);
    auto got = download_to_part(
        url, part, token, download.registration->cancel(),
        [&](std::uint64_t done, std::uint64_t total) {
            // The size given by the caller wins over the total the transfer reports.
            send_progress(progress, done, size ? *size : total, step);
        },
        trust_of(env));
    if (!got) return std::unexpected(got.error());
    std::error_code ec;
    // The partial file goes too, since a retry would otherwise resume from the wrong bytes. The
    // digest is compared without regard to letter case.
    if ((size && got->length != *size) || (sha256 && !core::iequals(*sha256, got->sha256))) {
        fs::remove(part, ec);
        return core::fail(std::string(kCameDownDifferent));
    }
    // Cancelled after the last byte (at exit, or by engine_cancel): the file stays partial and
    // the next download of it finishes at once.
    if (download.registration->cancel().fired()) return core::fail(std::string(kCancelled));
    // Both paths lie in the same folder, so this is a plain rename and not a copy. If it fails,
    // the partial file stays.
    fs::rename(part, final_path, ec);
    if (ec) return core::os_failure(ec);
    return json::value(download.name);
}

core::Result<json::value> model_list(Env& env) {
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    std::error_code ec;
    fs::directory_iterator it(*models, ec);
    if (ec) return core::os_failure(ec);
    std::vector<std::pair<std::string, std::uint64_t>> found;
    // increment(ec) reports a failure without throwing and turns the iterator into the end one.
    // The loop then stops, and the check after it tells a broken walk from a finished one.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A name that is not UTF-8 cannot travel in the answer: it is left out rather than
        // spoiling the whole list.
        if (!is_local_model_name(name) || !is_utf8(name)) continue;
        std::error_code size_ec;
        // Has its own error code, so that one unreadable entry is listed with size 0 and does not
        // fail the list. Anything but a regular file also shows 0.
        const auto bytes = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
        found.emplace_back(name, size_ec ? 0 : bytes);
    }
    if (ec) return core::os_failure(ec);
    // Folder order is unspecified; pairs compare by name first, which gives a steady answer.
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

// The name check comes first because the name is joined to the models folder below: a separator or
// ".." could otherwise reach other files.
core::Result<json::value> model_remove(Env& env, const std::string& name) {
    if (!is_local_model_name(name)) return core::fail("No such model.");
    // The server is stopped before its model file is removed; one running another model is left
    // alone.
    if (auto running = running_server(env); running && running->model == name) stop_server(env);
    auto models = models_folder(env);
    if (!models) return std::unexpected(models.error());
    std::error_code ec;
    // The outcome is ignored, as there may be no partial file; the next remove sets `ec` anew.
    fs::remove(*models / (name + ".part"), ec);
    if (!fs::remove(*models / name, ec)) {
        // remove answers false without an error when nothing was there, so that case is given an
        // error of its own.
        if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        return core::os_failure(ec);
    }
    return json::value(nullptr);
}

}  // namespace vt::engine::detail
