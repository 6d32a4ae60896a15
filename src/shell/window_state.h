#pragma once
// Remembered window geometry: each window's size, position, maximised, full-screen and
// decorated state, kept in ".window-state.json" in the configuration folder and restored when
// the window is created. Visibility is neither saved nor restored.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/window_geometry.h"

namespace vt::shell {

using WindowGeometry = platform::WindowGeometry;

using WindowStates = std::map<std::string, WindowGeometry>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

// A missing or damaged file reads as no remembered windows.
WindowStates load_window_states(const std::filesystem::path& file);
// Writes through a temporary file, flushed to disk, and a rename, so a reader (or the next
// start after a crash or a power loss) sees the old state or the new one.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace vt::shell
