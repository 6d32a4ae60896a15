#pragma once
// A fresh, empty folder under the temporary directory for one test, named after the process
// and a counter so that runs of several presets at once never share one.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

namespace vt::test_support {

inline std::filesystem::path fresh_scratch(std::string_view prefix) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> counter{0};
    const fs::path folder =
        fs::temp_directory_path() /
        (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return fs::canonical(folder);
}

}  // namespace vt::test_support
