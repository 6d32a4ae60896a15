#pragma once
// The per-user installation: each version in a folder of its own under the installation's root
// (<data>/app/<version>/), and "current" a link to the folder of the version that starts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace vt::platform {

struct Installation {
    std::filesystem::path root;     // the folder of versions
    std::string version;            // the folder the running program lies in
    std::filesystem::path program;  // the running program's file name in that folder
};

// The installation the running program belongs to: its own file lies directly in a version
// folder under `root`. Nothing for a copy run from anywhere else (a build folder, an unpacked
// bundle, a system package).
std::optional<Installation> running_installation(const std::filesystem::path& root);

// The path a launcher, a desktop entry or an autostart entry should start: for a program run from
// the user's per-user installation, its name under "current", which stays valid across updates;
// otherwise the program's own file. Empty when the program's file cannot be told.
std::filesystem::path launch_path();

// Points "current" at the folder `version`, in one step: a new link is made beside it and
// renamed over the old one, so a starting program never finds it missing.
core::Result<void> switch_current(const std::filesystem::path& root, const std::string& version);

// Replaces this process with `program` started with `args` (without the program path), keeping
// its standard input and output. Every other descriptor is closed across the change. Returns only
// when the program could not be started.
core::Failure restart_as(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

}  // namespace vt::platform
