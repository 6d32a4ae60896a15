#pragma once
// Which graphics driver libraries this computer has. Only their existence counts: nothing is
// loaded.

#include <filesystem>
#include <vector>

namespace vt::platform {

struct GpuLibraries {
    bool cuda = false;    // the NVIDIA driver's CUDA library
    bool vulkan = false;  // the Vulkan loader
};

// The folders where the system keeps its shared libraries.
std::vector<std::filesystem::path> system_library_folders();
GpuLibraries find_gpu_libraries(const std::vector<std::filesystem::path>& folders);

}  // namespace vt::platform
