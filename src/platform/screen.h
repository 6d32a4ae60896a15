#pragma once
// The screen as windows are placed on it.

#include <optional>

namespace vt::platform {

// A monitor's work area (the monitor less panels and docks) in physical pixels, and its scale
// factor (physical pixels per logical pixel).
struct WorkArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int scale = 1;
};

// The work area of the monitor under the mouse pointer, else of the primary monitor; nothing
// when no monitor is known. UI thread.
std::optional<WorkArea> pointer_work_area();

}  // namespace vt::platform
