#pragma once
// The restore token a portal hands back for a session the person at this computer allowed: given
// to the next session of the same kind, the portal restores it without asking again. A token is
// good for one restore only (each restored session hands back a new one), so every session saves
// what it was given.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vt::platform::wayland {

// What a token may look like: 1 to 256 characters of letters, digits and "-_.:" (portals hand out
// UUIDs). Anything else in the file is not passed on.
bool valid_restore_token(std::string_view token);

// The token kept in `file`, or nothing when there is none, it cannot be read, or it is not a
// valid token. A symbolic link is not followed.
std::optional<std::string> read_restore_token(const std::filesystem::path& file);

// Replaces `file` atomically (a sibling written, synced and renamed over it) with `token`, only
// the user may read or write it (0600). The folder is made (0700) if missing.
core::Result<void> save_restore_token(const std::filesystem::path& file, std::string_view token);

// Removes the token, so that the next session asks again. A missing file is no fault.
void forget_restore_token(const std::filesystem::path& file);

}  // namespace vt::platform::wayland
