#include "platform/gpu_libraries.h"

#include <system_error>

namespace vt::platform {

std::vector<std::filesystem::path> system_library_folders() {
    // The dynamic linker's trusted folders on Debian-style and other layouts, and the folder
    // where WSL puts the host's GPU driver libraries.
    return {"/usr/lib/x86_64-linux-gnu",
            "/lib/x86_64-linux-gnu",
            "/usr/lib64",
            "/lib64",
            "/usr/lib",
            "/lib",
            "/usr/local/lib",
            "/usr/lib/wsl/lib"};
}

GpuLibraries find_gpu_libraries(const std::vector<std::filesystem::path>& folders) {
    GpuLibraries found;
    for (const auto& folder : folders) {
        std::error_code ec;
        found.cuda = found.cuda || std::filesystem::exists(folder / "libcuda.so.1", ec);
        found.vulkan = found.vulkan || std::filesystem::exists(folder / "libvulkan.so.1", ec);
    }
    return found;
}

}  // namespace vt::platform
