#include "platform/linux/web_sandbox.h"

#include <cstdio>

#include "platform/web_sandbox.h"

namespace vt::platform::linux_impl {

void enable_web_sandbox(WebKitWebContext* context,
                        const std::optional<std::filesystem::path>& extension_folder) {
    if (const auto& reason = web_sandbox_unavailable()) {
        static bool said = false;
        if (!said)
            std::fprintf(stderr, "Web pages run without their sandbox: %s.\n", reason->c_str());
        said = true;
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The folder holds only the extension; WebKit binds the system's libraries and data itself.
    if (extension_folder)
        webkit_web_context_add_path_to_sandbox(context, extension_folder->c_str(), TRUE);
}

}  // namespace vt::platform::linux_impl
