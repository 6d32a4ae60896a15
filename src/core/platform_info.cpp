/*
 * Chooses both names with preprocessor tests, so they are fixed at build time; a target neither
 * Windows nor Apple answers "linux".
 */
#include "core/platform_info.h"

namespace vt::core {

std::string_view os_name() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

std::string_view arch_name() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
    return "unknown";
#endif
}

}  // namespace vt::core
