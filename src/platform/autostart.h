#pragma once
// Start at sign-in: the system starts this program with the single argument `--background`
// when the user signs in. Any thread; each call reads or changes the registration afresh.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace vt::platform {

// One registration: where the system keeps it and the program it starts.
struct AutostartEntry {
    std::filesystem::path file;
    std::filesystem::path program;
};

// This user's registration of this executable. Fails when neither the user's configuration
// folder nor the executable's own path can be found.
core::Result<AutostartEntry> this_program_autostart();

// Whether the registration is there and not turned off.
core::Result<bool> autostart_is_enabled(const AutostartEntry& entry);
// Writes the registration in one step: a crash leaves the old one or the new one.
core::Result<void> autostart_enable(const AutostartEntry& entry);
// Removes the registration; one that is not there is no error.
core::Result<void> autostart_disable(const AutostartEntry& entry);

// The registration's content for `program`.
std::string autostart_entry_text(const std::filesystem::path& program);

}  // namespace vt::platform
