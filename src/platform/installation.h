#pragma once
// The per-user installation: each version in a folder of its own under the installation's root
// (<data>/app/<version>/), and "current" a link to the folder of the version that starts.

#include <chrono>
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

// The installation the running program belongs to: it was started from a version folder lying
// directly in `root`. Still so after that version was installed again over the running program
// (its file then no longer exists under that name). Nothing for a copy run from anywhere else (a
// build folder, an unpacked bundle, a system package).
std::optional<Installation> running_installation(const std::filesystem::path& root);

// A copy the system's package manager installed and owns. The package puts the file
// "system-package" beside the program; its one line names the launcher the package puts on the
// PATH (/usr/bin/vellumtide). Such a copy never installs updates itself, and the desktop entry
// and icon the package installed serve the user (none of its own goes into the user's folders).
struct SystemPackage {
    std::filesystem::path launcher;  // absolute; the program's own file when the line is not
};

// The package the running program came with, if it did.
std::optional<SystemPackage> system_package();

// The path a launcher, a desktop entry or an autostart entry should start: for a program run from
// the user's per-user installation, its name under "current", which stays valid across updates;
// for one from a system package, the package's launcher; otherwise the program's own file. Empty
// when the program's file cannot be told.
std::filesystem::path launch_path();

// The version folder "current" names, if it names one.
std::optional<std::string> current_version(const std::filesystem::path& root);

// Points "current" at the folder `version`, in one step: a new link is made beside it and
// renamed over the old one, so a starting program never finds it missing. On the disk when this
// answers.
core::Result<void> switch_current(const std::filesystem::path& root, const std::string& version);

// Only one install changes an installation at a time, whichever copy of the program (or the
// bundle's install step) runs it. Held until destroyed.
class InstallLock {
public:
    // Waits up to `wait` for the installation's lock (".install.lock" in `root`); fails with
    // `busy_text` when another install still holds it then, or with the system's text.
    static core::Result<InstallLock> acquire(const std::filesystem::path& root,
                                             std::chrono::milliseconds wait,
                                             const std::string& busy_text);
    // Takes the lock only if it is free at once.
    static std::optional<InstallLock> try_acquire(const std::filesystem::path& root);
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&& other) noexcept;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock();

private:
    explicit InstallLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Replaces this process with `program` started with `args` (without the program path), keeping
// its standard input and output. Every other descriptor is closed across the change. Returns only
// when the program could not be started.
core::Failure restart_as(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

}  // namespace vt::platform
