#include "platform/linux/web_sandbox.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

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

// Whether bubblewrap can make the namespaces and mounts WebKit asks of it. Where it cannot (user
// namespaces that a security module or a container forbids, say), WebKit would not start a web
// process at all: it ends the program instead.
bool bwrap_works(const std::string& bwrap) {
    const char* argv[] = {
        bwrap.c_str(), "--unshare-pid", "--unshare-net", "--unshare-uts", "--ro-bind", "/",
        "/",           "--proc",        "/proc",         "--dev",         "/dev",      "--",
        "true",        nullptr};
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable() {
    // WebKit starts every sandboxed web process with bwrap, and gives it the session bus
    // through xdg-dbus-proxy; without the proxy it cannot start a web process at all.
    gchar* found = g_find_program_in_path("bwrap");
    if (!found) return "bubblewrap (bwrap) is not installed";
    const std::string bwrap = found;
    g_free(found);
    if (!on_path("xdg-dbus-proxy")) return "xdg-dbus-proxy is not installed";
    // Root makes the other namespaces without a user namespace, and bwrap then makes none.
    if (geteuid() != 0) {
        if (sysctl("/proc/sys/user/max_user_namespaces") == 0)
            return "this system allows no user namespaces";
        // Debian's switch for unprivileged users.
        if (sysctl("/proc/sys/kernel/unprivileged_userns_clone") == 0)
            return "this system allows no user namespaces to unprivileged users";
    }
    // A few milliseconds once at start-up, against a program that would end at its first page.
    if (!bwrap_works(bwrap)) return "bubblewrap cannot make its namespaces on this system";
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
