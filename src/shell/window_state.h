#pragma once
// Remembered window geometry: each window's size, position, maximised, full-screen and
// decorated state, kept in ".window-state.json" in the configuration folder and restored when
// the window is created. Visibility is neither saved nor restored.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vt::shell {

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool operator==(const WindowGeometry&) const = default;
};

using WindowStates = std::map<std::string, WindowGeometry>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

// A missing or damaged file reads as no remembered windows.
WindowStates load_window_states(const std::filesystem::path& file);
// Writes through a temporary file and a rename, so a reader sees the old or the new state.
bool save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace vt::shell
