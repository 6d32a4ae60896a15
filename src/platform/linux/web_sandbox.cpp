#include "platform/linux/web_sandbox.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vt::platform::linux_impl {
namespace {

bool on_path(const char* program) {
    gchar* found = g_find_program_in_path(program);
    g_free(found);
    return found != nullptr;
}

// The number in a /proc/sys file, or nothing where the file is absent or unreadable.
std::optional<long> sysctl(const char* path) {
    std::ifstream in(path);
    long value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable() {
    // WebKit starts every sandboxed web process with bwrap, and gives it the session bus
    // through xdg-dbus-proxy; without the proxy it cannot start a web process at all.
    if (!on_path("bwrap")) return "bubblewrap (bwrap) is not installed";
    if (!on_path("xdg-dbus-proxy")) return "xdg-dbus-proxy is not installed";
    if (sysctl("/proc/sys/user/max_user_namespaces") == 0)
        return "this system allows no user namespaces";
    // Debian's switch for unprivileged users; root makes its namespaces anyway.
    if (geteuid() != 0 && sysctl("/proc/sys/kernel/unprivileged_userns_clone") == 0)
        return "this system allows no user namespaces to unprivileged users";
    return std::nullopt;
}

void enable_web_sandbox(WebKitWebContext* context,
                        const std::optional<std::filesystem::path>& extension_folder) {
    if (auto reason = web_sandbox_unavailable()) {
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
