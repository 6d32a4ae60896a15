#include "engine/detail/catalogue.h"

#include <algorithm>

namespace vt::engine {
namespace {

// The Windows builds of the release. Sizes as published; the digests are not pinned, so the
// installation reads them from the release's details on the code host.
[[maybe_unused]] const std::vector<EngineBuild> kWindowsBuilds = {
    {"cuda",
     "NVIDIA graphics (CUDA 12.4)",
     {{"llama-b11598-bin-win-cuda-12.4-x64.zip", 265221147, ""},
      {"cudart-llama-bin-win-cuda-12.4-x64.zip", 391443627, ""}},
     999},
    {"vulkan",
     "Any graphics card (Vulkan)",
     {{"llama-b11598-bin-win-vulkan-x64.zip", 32127470, ""}},
     999},
    {"cpu", "The processor only", {{"llama-b11598-bin-win-cpu-x64.zip", 19514125, ""}}, 0},
};

// The Linux builds of the release. There is no Linux CUDA build. No size or digest is pinned:
// the installation reads both from the release's details on the code host's API, and takes the
// archive packed as .zip where the release holds no .tar.gz (see release_assets.h).
[[maybe_unused]] const std::vector<EngineBuild> kLinuxBuilds = {
    {"vulkan",
     "Any graphics card (Vulkan)",
     {{"llama-b11598-bin-ubuntu-vulkan-x64.tar.gz", 0, ""}},
     999},
    {"cpu", "The processor only", {{"llama-b11598-bin-ubuntu-x64.tar.gz", 0, ""}}, 0},
};

#if defined(_WIN32)
const std::vector<EngineBuild>& kThisPlatform = kWindowsBuilds;
#else
const std::vector<EngineBuild>& kThisPlatform = kLinuxBuilds;
#endif

}  // namespace

#if defined(_WIN32)
const std::string_view kServerProgram = "llama-server.exe";
#else
const std::string_view kServerProgram = "llama-server";
#endif

std::span<const EngineBuild> catalogue() {
    return kThisPlatform;
}

const EngineBuild* find_build(std::string_view id) {
    const auto rows = catalogue();
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const auto& b) { return b.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

std::string recommend_build(bool has_cuda, bool has_vulkan, std::span<const EngineBuild> rows) {
    const auto offered = [&](std::string_view id) {
        return std::any_of(rows.begin(), rows.end(), [&](const auto& b) { return b.id == id; });
    };
    if (has_cuda && offered("cuda")) return "cuda";
    // Without a CUDA row a CUDA machine runs the Vulkan build, which needs the Vulkan loader:
    // the CUDA driver alone does not bring it.
    if (has_vulkan && offered("vulkan")) return "vulkan";
    return "cpu";
}

}  // namespace vt::engine
