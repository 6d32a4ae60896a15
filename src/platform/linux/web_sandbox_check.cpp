#include "platform/linux/web_sandbox_check.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

extern char** environ;

namespace vt::platform::linux_impl {
namespace {

// The number in a /proc/sys file, or nothing where the file is absent or unreadable.
std::optional<long> sysctl(const char* path) {
    std::ifstream in(path);
    long value = 0;
    if (in >> value) return value;
    return std::nullopt;
}

// Whether bubblewrap makes the namespaces and mounts WebKit asks of it. Where it cannot (user
// namespaces that a security module or a container forbids, say), WebKit would not start a web
// process at all: it ends the program instead.
bool bwrap_works() {
    const char* argv[] = {kBwrap,
                          "--unshare-pid",
                          "--unshare-ipc",
                          "--unshare-net",
                          "--unshare-uts",
                          "--ro-bind",
                          "/",
                          "/",
                          "--proc",
                          "/proc",
                          "--dev",
                          "/dev",
                          "--",
                          "/usr/bin/true",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, kBwrap, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

SandboxFacts gather_sandbox_facts() {
    SandboxFacts facts;
    struct stat bwrap {};
    facts.bwrap =
        ::stat(kBwrap, &bwrap) == 0 && S_ISREG(bwrap.st_mode) && ::access(kBwrap, X_OK) == 0;
    facts.bwrap_setuid = facts.bwrap && bwrap.st_uid == 0 && (bwrap.st_mode & S_ISUID);
    facts.dbus_proxy = ::access(kDbusProxy, X_OK) == 0;
    facts.root = ::geteuid() == 0;
    facts.max_user_namespaces = sysctl("/proc/sys/user/max_user_namespaces");
    facts.unprivileged_userns_clone = sysctl("/proc/sys/kernel/unprivileged_userns_clone");
    return facts;
}

std::optional<std::string> sandbox_refusal(const SandboxFacts& facts) {
    // WebKit gives every sandboxed web process the session bus through xdg-dbus-proxy; without
    // either program it cannot start a web process at all.
    if (!facts.bwrap) return "bubblewrap (bwrap) is not installed";
    if (!facts.dbus_proxy) return "xdg-dbus-proxy is not installed";
    if (facts.root || facts.bwrap_setuid) return std::nullopt;
    if (facts.max_user_namespaces == 0L) return "this system allows no user namespaces";
    if (facts.unprivileged_userns_clone == 0L)
        return "this system allows no user namespaces to unprivileged users";
    return std::nullopt;
}

}  // namespace vt::platform::linux_impl

namespace vt::platform {

const std::optional<std::string>& web_sandbox_unavailable() {
    // A few milliseconds once, against a program that would end at its first page.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        using namespace linux_impl;
        if (auto refused = sandbox_refusal(gather_sandbox_facts())) return refused;
        if (!bwrap_works()) return "bubblewrap cannot make its namespaces on this system";
        return std::nullopt;
    }();
    return reason;
}

}  // namespace vt::platform
