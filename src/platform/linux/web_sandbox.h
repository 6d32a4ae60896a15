#pragma once
// The web processes' sandbox: pages run in WebKit's bubblewrap sandbox, in namespaces of their
// own, seeing the system's libraries and data but none of the user's files, and the session bus
// only through WebKit's filtering proxy. Third-party scripts the pages admit (payments, sign-in)
// then cannot reach what the user keeps. Run as root, bubblewrap makes the mount, pid and network
// namespaces without a user namespace of their own, and the web processes keep no capabilities.

#include <filesystem>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace vt::platform::linux_impl {

// Turns the sandbox on for `context` where the system provides it, binding in read-only the
// folder of the web process extension (when there is one); otherwise leaves it off and says so
// once on standard error. UI thread, before the context's first web view exists.
void enable_web_sandbox(WebKitWebContext* context,
                        const std::optional<std::filesystem::path>& extension_folder);

}  // namespace vt::platform::linux_impl
