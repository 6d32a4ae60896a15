#include "core/os_error.h"

#include <cerrno>
#include <cstring>

namespace vt::core {

std::string os_error_text(int code) {
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
    // Errors of the system and generic categories share errno numbering on POSIX.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace vt::core
