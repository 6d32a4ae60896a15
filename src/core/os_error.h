#pragma once
// The one place where operating-system errors become user-facing text:
// "<system message> (os error N)".

#include <string>
#include <system_error>

#include "core/result.h"

namespace vt::core {

std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);
// The text for the calling thread's current errno.
std::string last_os_error_text();

inline std::unexpected<Failure> os_failure(int code) {
    return fail(os_error_text(code));
}
inline std::unexpected<Failure> os_failure(const std::error_code& ec) {
    return fail(os_error_text(ec));
}

}  // namespace vt::core
