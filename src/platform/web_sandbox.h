#pragma once
// Whether the web engine runs pages in its sandbox on this system.

#include <optional>
#include <string>

namespace vt::platform {

// Nothing when web pages run sandboxed; otherwise why not, in words for the user ("bubblewrap
// (bwrap) is not installed"). Decided once per process; any thread.
const std::optional<std::string>& web_sandbox_unavailable();

}  // namespace vt::platform
