#pragma once
// Whether WebKit can sandbox its web processes here, as WebKit itself would find out: it runs
// bubblewrap and the D-Bus proxy from the paths it was built with, never from PATH, and
// bubblewrap then needs user namespaces unless it is set-user-ID root. No toolkit needed, so the
// desktop commands and the tests can ask too.

#include <optional>
#include <string>

#include "platform/web_sandbox.h"

namespace vt::platform::linux_impl {

// The programs Debian's WebKitGTK was built to run (its BWRAP_EXECUTABLE and
// DBUS_PROXY_EXECUTABLE): what is found elsewhere on PATH does not matter to it.
inline constexpr const char* kBwrap = "/usr/bin/bwrap";
inline constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// What the decision rests on, read from the system by gather_sandbox_facts().
struct SandboxFacts {
    bool bwrap = false;         // kBwrap is there to run
    bool bwrap_setuid = false;  // and runs as root (set-user-ID, owned by root)
    bool dbus_proxy = false;    // kDbusProxy is there to run
    bool root = false;          // this process runs as root
    // /proc/sys/user/max_user_namespaces and Debian's kernel.unprivileged_userns_clone, where
    // the system has them.
    std::optional<long> max_user_namespaces;
    std::optional<long> unprivileged_userns_clone;
};

SandboxFacts gather_sandbox_facts();

// Why the facts rule the sandbox out, or nothing when bubblewrap is worth a try. Root, or a
// set-user-ID bubblewrap, makes the namespaces without a user namespace of its own, so user
// namespaces turned off stop only an ordinary bubblewrap run by an ordinary user.
std::optional<std::string> sandbox_refusal(const SandboxFacts& facts);

// platform::web_sandbox_unavailable() is the whole check: the facts, then bubblewrap asked to
// make the namespaces WebKit asks of it.

}  // namespace vt::platform::linux_impl
