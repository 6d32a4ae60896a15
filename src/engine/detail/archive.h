#pragma once
// Unpacking engine archives (zip and tar.gz, stored and deflated entries) into a staging
// folder. When every entry lies under one top-level folder, that folder is stripped so the
// server and its libraries land directly in the target. An entry whose path would leave the
// target (absolute, "..", or through a link) fails the whole extraction; file modes are kept.

#include <filesystem>

#include "core/cancel_signal.h"
#include "core/result.h"

namespace vt::engine {

// Fails with the reader's description of the error, or with "Cancelled." when `cancel` has
// fired before the first entry or between two entries.
core::Result<void> extract_archive(const std::filesystem::path& archive,
                                   const std::filesystem::path& target,
                                   const core::CancelWatch& cancel);

}  // namespace vt::engine
