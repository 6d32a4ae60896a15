#pragma once
// Installing a proved update into the per-user installation, and tidying the installation.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/installation.h"
#include "updates/updates.h"

namespace vt::updates::detail {

struct Installed {
    std::filesystem::path program;        // the new version's program
    std::optional<std::string> previous;  // the version "current" named before, if it changed
};

// Unpacks the bundle into its version folder, proves that its program starts and answers the
// update's version, makes it current and removes the versions older than both the new and the
// previous one. All or nothing: on any failure "current" and every version folder stay as they
// were and nothing of the attempt is left behind. Holds the installation's lock throughout.
core::Result<Installed> install(const platform::Installation& here, const Prepared& update,
                                const Settings& settings);

// Points "current" back at `previous` after the new version could not be started.
void roll_back(const platform::Installation& here, const std::string& previous);

// What an install or the bundle's install step left when it was cut short, and the versions the
// running one has replaced. Skipped while another install holds the lock.
void tidy(const platform::Installation& here);

}  // namespace vt::updates::detail
