#include "core/app_dirs.h"

#include <cstdlib>

#include "core/app_info.h"

namespace vt::core {
namespace {

std::filesystem::path xdg(const char* variable, const char* fallback_under_home) {
    const char* value = std::getenv(variable);
    if (value && *value && std::filesystem::path(value).is_absolute()) return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/") / fallback_under_home;
}

}  // namespace

AppDirs user_app_dirs() {
    return {xdg("XDG_CONFIG_HOME", ".config") / kIdentifier,
            xdg("XDG_DATA_HOME", ".local/share") / kIdentifier};
}

AppDirs app_dirs_under(const std::filesystem::path& root) {
    return {root / "config" / kIdentifier, root / "data" / kIdentifier};
}

}  // namespace vt::core
