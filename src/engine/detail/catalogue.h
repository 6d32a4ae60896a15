#pragma once
// The engine build catalogue: the prebuilt llama.cpp builds this platform can install, all of
// one fixed release, in the order engine_status lists them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vt::engine {

inline constexpr std::string_view kEngineTag = "b11598";

struct BuildArchive {
    std::string_view file;
    // The archive's size in bytes and SHA-256 (64 lowercase hexadecimal characters), as
    // published with the release. 0 and empty where the catalogue pins none: the installation
    // then takes both from the release's details on the code host, or downloads nothing.
    std::uint64_t size = 0;
    std::string_view sha256;
};

struct EngineBuild {
    std::string_view id;
    std::string_view label;
    std::vector<BuildArchive> archives;  // in download order
    int gpu_layers = 0;                  // layers the server is told to put on the graphics card
};

// This platform's rows.
std::span<const EngineBuild> catalogue();
const EngineBuild* find_build(std::string_view id);

// The server program inside a build folder.
extern const std::string_view kServerProgram;

// "cuda", "vulkan" or "cpu" from which driver libraries exist, limited to the rows of the
// catalogue: without a CUDA row a CUDA machine is recommended "vulkan" when it has the Vulkan
// loader and "cpu" when it has not.
std::string recommend_build(bool has_cuda, bool has_vulkan, std::span<const EngineBuild> rows);

}  // namespace vt::engine
