// Alone in its file, so that a test build of the next version can link its own answer instead.
#include "core/app_info.h"

namespace vt::core {

std::string_view running_version() {
    return kVersion;
}

}  // namespace vt::core
