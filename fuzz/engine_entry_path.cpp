// libFuzzer target for the archive entry path rules. The first byte gives the folder depth of a
// link (0-15); the rest is an entry name, then a NUL, then a link target (names read from an
// archive never hold a NUL). Whatever the rules accept must land inside the staging folder,
// judged by std::filesystem's own lexical normalisation, and a plain relative name without ".."
// must never be refused.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/detail/entry_path.h"

namespace {

namespace fs = std::filesystem;

const fs::path kStaging = "/staging";

bool inside_staging(const fs::path& path) {
    const fs::path normal = path.lexically_normal();
    const fs::path relative = normal.lexically_relative(kStaging);
    return !relative.empty() && *relative.begin() != "..";
}

bool has_dot_dot(const fs::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

void check_name(std::string_view name) {
    const vt::engine::EntryPath got = vt::engine::split_entry_path(name);
    const bool plain = !name.starts_with('/') && !has_dot_dot(fs::path(name));
    if (got.refusal.empty() != plain) std::abort();
    if (!got.refusal.empty()) {
        if (!got.parts.empty()) std::abort();
        return;
    }
    fs::path at = kStaging;
    for (const auto& part : got.parts) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
            std::abort();
        at /= part;
    }
    if (!inside_staging(at)) std::abort();
}

void check_link(std::string_view target, std::size_t depth) {
    if (vt::engine::link_target_refusal(target, depth)) return;
    // The link's own folder, `depth` levels below the staging folder.
    fs::path at = kStaging;
    for (std::size_t i = 0; i < depth; ++i) at /= "d" + std::to_string(i);
    if (target.starts_with('/') || !inside_staging(at / fs::path(target))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t depth = data[0] & 15;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nul = rest.find('\0');
    check_name(rest.substr(0, nul));
    if (nul != std::string_view::npos) check_link(rest.substr(nul + 1), depth);
    return 0;
}
