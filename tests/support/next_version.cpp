// Linked into the test build of the next version in place of the program's own answer.
#include "core/app_info.h"

namespace vt::core {

std::string_view running_version() {
    return "1.7.0";
}

}  // namespace vt::core
