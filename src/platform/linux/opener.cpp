#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

namespace vt::platform {

core::Result<void> open_with_default_handler(std::string_view uri) {
    const std::string text(uri);
    GError* error = nullptr;
    // The handler is started as a process of its own (GIO forks twice, so nothing is left to
    // reap); no launch context, so this does not need the toolkit.
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no program opens this link";
        g_clear_error(&error);
        return core::fail(std::move(message));
    }
    return {};
}

}  // namespace vt::platform
